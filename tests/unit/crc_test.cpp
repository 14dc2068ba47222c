// CRC-32: the standard check value, the table, and feeding in pieces.
#include <gtest/gtest.h>
#include <zlib.h>
#include <random>
#include <vector>

#include "unzip/crc.h"
#include "unzip/context.h"

namespace {

uint32_t CrcOf(const uint8_t* data, uint32_t count) {
  ctx.CrcValue = 0xFFFFFFFFu;
  CrcFeed(data, count);
  return ~ctx.CrcValue;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(n);
  for (auto& b : data) b = (uint8_t)random();
  return data;
}

class CrcTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTable(); }
};

TEST_F(CrcTest, CheckValueAndEmptyInput) {
  EXPECT_EQ(CrcOf((const uint8_t*)"123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CrcOf(nullptr, 0), 0u);
  EXPECT_EQ(CrcOfBlock((const uint8_t*)"123456789", 9), 0xCBF43926u);
}

TEST_F(CrcTest, TableIsTheStandardReflectedTable) {
  EXPECT_EQ(CrcTableEntry(0), 0u);
  EXPECT_EQ(CrcTableEntry(128), 0xEDB88320u);
  const z_crc_t* reference = get_crc_table();
  for (int n = 0; n < 256; n++) ASSERT_EQ(ctx.CrcTable[n], reference[n]) << "entry " << n;
}

TEST_F(CrcTest, MatchesZlibAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data = RandomBytes(300, 1);
  for (uint32_t start = 0; start < 8; start++)
    for (uint32_t count = 0; start + count <= data.size(); count += 7)
      ASSERT_EQ(CrcOf(data.data() + start, count),
                (uint32_t)crc32(0, data.data() + start, count))
          << "start " << start << " count " << count;
}

TEST_F(CrcTest, SplitFeedingGivesTheSameResult) {
  std::vector<uint8_t> data = RandomBytes(5000, 2);
  uint32_t whole = CrcOf(data.data(), (uint32_t)data.size());
  for (uint32_t cut : {0u, 1u, 3u, 8u, 2047u, 2048u, 4999u, 5000u}) {
    ctx.CrcValue = 0xFFFFFFFFu;
    CrcFeed(data.data(), cut);
    uint32_t before = ctx.CrcValue;
    CrcFeed(data.data() + cut, 0);  // a count of 0 changes nothing
    EXPECT_EQ(ctx.CrcValue, before);
    CrcFeed(data.data() + cut, (uint32_t)data.size() - cut);
    EXPECT_EQ(~ctx.CrcValue, whole) << "cut at " << cut;
  }
}

TEST_F(CrcTest, CrcOfBlockLeavesTheRunningRegisterAlone) {
  ctx.CrcValue = 0x12345678u;
  EXPECT_EQ(CrcOfBlock((const uint8_t*)"abc", 3), (uint32_t)crc32(0, (const Bytef*)"abc", 3));
  EXPECT_EQ(ctx.CrcValue, 0x12345678u);
}

// The feed folds 64 bytes at a time where the CPU can, and uses the tables alone where it
// cannot: both agree with zlib around every length that changes the folding's course.
TEST_F(CrcTest, FoldingAndTablesAloneBothMatchZlib) {
  std::vector<uint8_t> data = RandomBytes(70000, 3);
  const int detected = crcFolding;
  for (int folding : {detected, 0}) {
    crcFolding = folding;
    for (uint32_t start : {0u, 1u, 13u})
      for (uint32_t count : {15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u, 255u,
                             4096u, 65536u, 69000u})
        ASSERT_EQ(CrcOf(data.data() + start, count), (uint32_t)crc32(0, data.data() + start, count))
            << "folding " << folding << " start " << start << " count " << count;
  }
  crcFolding = detected;
}

// Folding against the tables alone: every length to 300 from every start within 16 bytes,
// long runs, and runs fed in pieces cut at odd points (so the register entering a fold is
// anything). A wrong multiplier, quotient or lane order shows somewhere in here.
TEST_F(CrcTest, FoldingAgreesWithTheTables) {
  if (!crcFolding) GTEST_SKIP() << "no carry-less multiplication on this CPU";
  std::vector<uint8_t> data = RandomBytes((1u << 20) + 64, 4);
  auto byTables = [&](uint32_t start, uint32_t count) {
    crcFolding = 0;
    uint32_t crc = CrcOf(data.data() + start, count);
    crcFolding = 1;
    return crc;
  };
  for (uint32_t start = 0; start < 16; start++)
    for (uint32_t count = 0; count <= 300; count++)
      ASSERT_EQ(CrcOf(data.data() + start, count), byTables(start, count))
          << "start " << start << " count " << count;
  for (uint32_t start : {0u, 1u, 7u})
    for (uint32_t count : {1000u, 4095u, 4097u, 65536u + 13u, 1u << 20})
      ASSERT_EQ(CrcOf(data.data() + start, count), byTables(start, count))
          << "start " << start << " count " << count;
  for (uint32_t start : {0u, 3u}) {
    const uint32_t pieces[] = {1, 63, 64, 65, 127, 129, 191, 257, 3, 1000, 4096 + 5, 77};
    uint32_t at = start, total = 0;
    ctx.CrcValue = 0xFFFFFFFFu;
    for (int round = 0; round < 8; round++)
      for (uint32_t piece : pieces) {
        CrcFeed(data.data() + at, piece);
        at += piece, total += piece;
      }
    EXPECT_EQ(~ctx.CrcValue, byTables(start, total)) << "start " << start;
  }
}

}  // namespace
