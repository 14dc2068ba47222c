// The table builder: results for complete, incomplete, over-subscribed and empty codes,
// and every symbol decoding from its canonical code through however many levels it takes.
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "inflate/decode.h"
#include "inflate/huffman.h"

namespace {

// Canonical codes as RFC 1951 3.2.2 hands them out, first code bit most significant.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& lengths) {
  uint32_t count[17] = {0}, next[17] = {0};
  for (uint16_t l : lengths) count[l]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int bits = 1; bits <= 16; bits++) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

uint32_t Reversed(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; i++) r |= ((code >> (length - 1 - i)) & 1) << i;
  return r;
}

struct Lookup {
  int kind, value, bitsUsed, lookups;
};

// Follows a code (in the order the bit input delivers it) through the table levels.
Lookup Walk(const HuffEntry* root, int rootBits, uint32_t bits) {
  const HuffEntry* e = &root[bits & ((1u << rootBits) - 1)];
  int used = 0, lookups = 1;
  while (e->kind > HUFF_LITERAL && e->kind != HUFF_INVALID) {
    used += e->bits;
    bits >>= e->bits;
    uint32_t width = e->kind - 16u;
    e = &e->link[bits & ((1u << width) - 1)];
    lookups++;
  }
  return {e->kind, e->value, used + e->bits, lookups};
}

std::vector<uint16_t> FixedLiteralLengths() {
  std::vector<uint16_t> l(288);
  for (int s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return l;
}

// Complete: 3 of 2 bits, then 2 of 5, 4 of 6, 8 of 7, 8 of 8 and 16 of 9 bits.
std::vector<uint16_t> MixedLengths() {
  std::vector<uint16_t> l;
  for (auto [length, n] : {std::pair{2, 3}, {5, 2}, {6, 4}, {7, 8}, {8, 8}, {9, 16}})
    l.insert(l.end(), n, (uint16_t)length);
  return l;
}

struct Case {
  const char* name;
  std::vector<uint16_t> lengths;
  uint32_t plainCount;  // symbols at and above it take LENGTH_* (257) or DIST_* (0) values
  int requested;
  int result, lookupBits;
};

const Case Cases[] = {
    {"all lengths 0", {0, 0, 0, 0, 0}, 5, 7, 0, 0},
    {"over-subscribed 1,1,1", {1, 1, 1}, 3, 7, 2, -1},
    {"incomplete 2,1,0", {2, 1, 0}, 3, 7, 1, 2},
    {"single code of length 1", {0, 0, 1, 0}, 4, 7, 0, 1},
    {"fixed literal/length", FixedLiteralLengths(), 257, 7, 0, 7},
    {"fixed distance", std::vector<uint16_t>(30, 5), 0, 5, 1, 5},
    {"request raised to the shortest length", std::vector<uint16_t>(8, 3), 8, 1, 0, 3},
    {"request lowered to the longest length", std::vector<uint16_t>(8, 3), 8, 9, 0, 3},
    {"three levels", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 16, 6, 0, 6},
    {"mixed lengths, sub-tables of several widths", MixedLengths(), 41, 4, 0, 4},
};

class HuffmanTest : public ::testing::TestWithParam<Case> {};

TEST_P(HuffmanTest, BuildsAndDecodesEverySymbol) {
  const Case& c = GetParam();
  HuffEntry sentinel;
  HuffEntry* table = &sentinel;
  int bits = c.requested;
  const uint16_t* bases = c.plainCount == 257 ? LENGTH_BASE : DIST_BASE;
  const uint8_t* extras = c.plainCount == 257 ? LENGTH_EXTRA : DIST_EXTRA;
  int result = BuildHuffTable(c.lengths.data(), (uint32_t)c.lengths.size(), c.plainCount, bases,
                              extras, &table, &bits);
  ASSERT_EQ(result, c.result);
  if (result == 2) {
    EXPECT_EQ(table, &sentinel) << "an over-subscribed code leaves table untouched";
    return;
  }
  EXPECT_EQ(bits, c.lookupBits);
  bool empty = true;
  for (uint16_t l : c.lengths) empty = empty && l == 0;
  if (empty) {
    EXPECT_EQ(table, nullptr);
    return;
  }
  ASSERT_NE(table, nullptr);

  std::vector<uint32_t> codes = CanonicalCodes(c.lengths);
  for (size_t s = 0; s < c.lengths.size(); s++) {
    int length = c.lengths[s];
    if (!length) continue;
    Lookup got = Walk(table, bits, Reversed(codes[s], length));
    EXPECT_EQ(got.bitsUsed, length) << "symbol " << s;
    if (s < c.plainCount) {
      EXPECT_EQ(got.kind, s < 256 ? HUFF_LITERAL : HUFF_END) << "symbol " << s;
      EXPECT_EQ(got.value, (int)s);
    } else {
      EXPECT_EQ(got.kind, extras[s - c.plainCount]) << "symbol " << s;
      if (got.kind != HUFF_INVALID) EXPECT_EQ(got.value, bases[s - c.plainCount]);
    }
  }

  // The chain holds every table of the build: the root and each one a link reaches.
  std::set<const HuffEntry*> reached = {table};
  std::vector<std::pair<const HuffEntry*, int>> pending = {{table, bits}};
  while (!pending.empty()) {
    auto [t, width] = pending.back();
    pending.pop_back();
    for (uint32_t i = 0; i < (1u << width); i++) {
      const HuffEntry* link = t[i].link;  // a copy: the packed field may be misaligned
      if (t[i].kind > HUFF_LITERAL && t[i].kind != HUFF_INVALID && reached.insert(link).second)
        pending.push_back({link, t[i].kind - 16});
    }
  }
  std::set<const HuffEntry*> chained;
  for (const HuffEntry* t = table; t; t = t[-1].link) ASSERT_TRUE(chained.insert(t).second);
  EXPECT_EQ(chained, reached);
  FreeHuffTable(table);
}

INSTANTIATE_TEST_SUITE_P(Codes, HuffmanTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// The codes that no symbol has decode as HUFF_INVALID.
TEST(HuffmanFillers, UnusedCodesAreInvalid) {
  struct Filler {
    std::vector<uint16_t> lengths;
    int requested;
    uint32_t code;  // as the bit input delivers it
  };
  const Filler fillers[] = {
      {{2, 1, 0}, 7, 0x3},                       // "11"
      {{0, 0, 1, 0}, 7, 0x1},                    // "1"
      {std::vector<uint16_t>(30, 5), 5, Reversed(30, 5)},
      {std::vector<uint16_t>(30, 5), 5, Reversed(31, 5)},
  };
  for (const Filler& f : fillers) {
    HuffEntry* table = nullptr;
    int bits = f.requested;
    ASSERT_LT(BuildHuffTable(f.lengths.data(), (uint32_t)f.lengths.size(), 0, DIST_BASE,
                             DIST_EXTRA, &table, &bits), 2);
    EXPECT_EQ(Walk(table, bits, f.code).kind, HUFF_INVALID);
    FreeHuffTable(table);
  }
}

// Fixed literal/length codes of 8 and 9 bits take one more lookup, in a sub-table of 1 or
// 2 bits; the 7-bit codes are found in the root of 128 entries.
TEST(HuffmanFixed, LongCodesTakeOneSmallSubTable) {
  std::vector<uint16_t> lengths = FixedLiteralLengths();
  std::vector<uint32_t> codes = CanonicalCodes(lengths);
  HuffEntry* table = nullptr;
  int bits = 7;
  ASSERT_EQ(BuildHuffTable(lengths.data(), 288, 257, LENGTH_BASE, LENGTH_EXTRA, &table, &bits), 0);
  for (int i = 0; i < 128; i++)
    if (table[i].kind > HUFF_LITERAL) EXPECT_TRUE(table[i].kind == 17 || table[i].kind == 18);
  for (int s = 0; s < 288; s++)
    EXPECT_EQ(Walk(table, bits, Reversed(codes[s], lengths[s])).lookups, lengths[s] == 7 ? 1 : 2);
  FreeHuffTable(table);
}

}  // namespace
