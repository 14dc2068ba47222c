// The table builder: results for complete, incomplete, over-subscribed and empty codes,
// every symbol decoding from its canonical code, in the root or through one link, and the
// rooms the inflater gives its tables holding every complete code.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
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
  HuffEntry entry;
  int bitsUsed, lookups;
};

// Follows a code (in the order the bit input delivers it) through the root and a sub-table.
Lookup Walk(const HuffEntry* root, int rootBits, uint32_t bits) {
  HuffEntry e = root[bits & ((1u << rootBits) - 1)];
  int used = 0, lookups = 1;
  if (e & HUFF_LINK) {
    used = (int)EntryDrop(e);
    bits >>= used;
    e = root[(e >> 16) + (bits & ((1u << EntryCodeBits(e)) - 1))];
    lookups++;
    EXPECT_FALSE(e & HUFF_LINK) << "a link in a sub-table";
  }
  return {e, used + (int)EntryCodeBits(e), lookups};
}

// A table's memory as the inflater gives it, and beyond its room a guard that the builder
// must leave alone.
const HuffEntry POISON = 0xDEADBEEF;
enum { GUARD = 64 };
struct Space {
  std::vector<HuffEntry> entries;
  explicit Space(uint32_t room) : entries(room + GUARD, POISON) {}
  HuffEntry* table() { return entries.data(); }
  bool GuardKept(uint32_t room) const {
    return std::all_of(entries.begin() + room, entries.end(),
                       [](HuffEntry e) { return e == POISON; });
  }
};

// Decodes every symbol through the table from its canonical code and checks its entry.
void ExpectEverySymbol(const HuffEntry* table, int bits, const std::vector<uint16_t>& lengths,
                       uint32_t plainCount, const std::string& what) {
  const uint16_t* bases = plainCount == 257 ? LENGTH_BASE : DIST_BASE;
  const uint8_t* extras = plainCount == 257 ? LENGTH_EXTRA : DIST_EXTRA;
  std::vector<uint32_t> codes = CanonicalCodes(lengths);
  for (size_t s = 0; s < lengths.size(); s++) {
    int length = lengths[s];
    if (!length) continue;
    Lookup got = Walk(table, bits, Reversed(codes[s], length));
    HuffEntry e = got.entry;
    ASSERT_EQ(got.bitsUsed, length) << what << ": symbol " << s;
    ASSERT_EQ(got.lookups, length > bits ? 2 : 1) << what << ": symbol " << s;
    if (s < plainCount) {
      ASSERT_EQ(e & (HUFF_LITERAL | HUFF_END | HUFF_INVALID), s < 256 ? HUFF_LITERAL : HUFF_END)
          << what << ": symbol " << s;
      ASSERT_EQ(EntryValue(e), s) << what;
      ASSERT_EQ(EntryDrop(e), EntryCodeBits(e)) << what << ": symbol " << s;
    } else if (extras[s - plainCount] == 99) {
      ASSERT_TRUE(e & HUFF_INVALID) << what << ": symbol " << s;
    } else {
      ASSERT_EQ(e & (HUFF_LITERAL | HUFF_END | HUFF_INVALID), 0u) << what << ": symbol " << s;
      ASSERT_EQ(EntryValue(e), bases[s - plainCount]) << what << ": symbol " << s;
      ASSERT_EQ(EntryDrop(e) - EntryCodeBits(e), extras[s - plainCount])
          << what << ": symbol " << s;
    }
  }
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

// What a build leaves: a table that decodes every symbol, nothing written at all, or an
// unusable table within its room.
enum Outcome { BUILT, UNTOUCHED, NO_ROOM };

struct Case {
  const char* name;
  std::vector<uint16_t> lengths;
  uint32_t plainCount;  // symbols at and above it take LENGTH_* (257) or DIST_* (0) values
  int requested;
  uint32_t room;
  int result, lookupBits;
  Outcome outcome;
};

const Case Cases[] = {
    {"all lengths 0", {0, 0, 0, 0, 0}, 5, 7, 128, 0, 0, UNTOUCHED},
    {"over-subscribed 1,1,1", {1, 1, 1}, 3, 7, 128, 2, 7, UNTOUCHED},
    {"incomplete 2,1,0", {2, 1, 0}, 3, 7, 128, 1, 2, BUILT},
    {"single code of length 1", {0, 0, 1, 0}, 4, 7, 128, 0, 1, BUILT},
    {"fixed literal/length", FixedLiteralLengths(), 257, 7, LIT_ROOM, 0, 7, BUILT},
    {"fixed literal/length in one lookup", FixedLiteralLengths(), 257, 9, LIT_ROOM, 0, 9, BUILT},
    {"fixed distance", std::vector<uint16_t>(30, 5), 0, 5, DIST_ROOM, 1, 5, BUILT},
    {"request raised to the shortest length", std::vector<uint16_t>(8, 3), 8, 1, 128, 0, 3, BUILT},
    {"request lowered to the longest length", std::vector<uint16_t>(8, 3), 8, 9, 128, 0, 3, BUILT},
    {"codes up to 15 bits under a 6-bit root",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 16, 6, LIT_ROOM, 0, 6, BUILT},
    {"mixed lengths, sub-tables of several widths", MixedLengths(), 41, 4, 128, 0, 4, BUILT},
    // 512 root entries and a sub-table of 2: 513 is too little.
    {"complete, without room", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, 11, 9, 513, 2, 9, NO_ROOM},
    {"incomplete, without room", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, 9, 513, 1, 9, NO_ROOM},
};

class HuffmanTest : public ::testing::TestWithParam<Case> {};

TEST_P(HuffmanTest, BuildsAndDecodesEverySymbolWithinItsRoom) {
  const Case& c = GetParam();
  Space space(c.room);
  int bits = c.requested;
  const uint16_t* bases = c.plainCount == 257 ? LENGTH_BASE : DIST_BASE;
  const uint8_t* extras = c.plainCount == 257 ? LENGTH_EXTRA : DIST_EXTRA;
  int result = BuildHuffTable(c.lengths.data(), (uint32_t)c.lengths.size(), c.plainCount, bases,
                              extras, space.table(), c.room, &bits);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(bits, c.lookupBits);
  EXPECT_TRUE(space.GuardKept(c.outcome == UNTOUCHED ? 0 : c.room)) << "written past the room";
  if (c.outcome == BUILT) ExpectEverySymbol(space.table(), bits, c.lengths, c.plainCount, c.name);
}

INSTANTIATE_TEST_SUITE_P(Codes, HuffmanTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// A random complete code of n symbols and at most maxLength bits: a leaf split in two
// until there are n, the deepest ones first as often as not, so that long codes abound.
std::vector<uint16_t> RandomCompleteCode(std::mt19937& random, size_t n, int maxLength) {
  std::vector<uint16_t> leaves = {0};
  while (leaves.size() < n) {
    size_t pick = random() % leaves.size();
    if (random() % 2) {
      for (size_t i = 0; i < leaves.size(); i++)
        if (leaves[i] < maxLength && (leaves[pick] >= maxLength || leaves[i] > leaves[pick]))
          pick = i;
    }
    if (leaves[pick] >= maxLength) continue;
    leaves[pick]++;
    leaves.push_back(leaves[pick]);
  }
  std::shuffle(leaves.begin(), leaves.end(), random);
  return leaves;
}

// The literal/length and distance codes of dynamic blocks, whatever their shape, fit the
// rooms the inflater gives them and decode every symbol.
TEST(HuffmanRooms, EveryCompleteCodeFits) {
  struct Kind {
    const char* name;
    size_t symbols;
    uint32_t plainCount, room;
    int bits;
  };
  const Kind kinds[] = {{"literal/length", 286, 257, LIT_ROOM, 11},
                        {"distance", 30, 0, DIST_ROOM, 8}};
  std::mt19937 random(1951);
  for (const Kind& k : kinds)
    for (int round = 0; round < 300; round++) {
      std::vector<uint16_t> lengths = RandomCompleteCode(random, k.symbols, 15);
      Space space(k.room);
      int bits = k.bits;
      std::string what = std::string(k.name) + " code " + std::to_string(round);
      ASSERT_EQ(BuildHuffTable(lengths.data(), (uint32_t)lengths.size(), k.plainCount,
                               k.plainCount ? LENGTH_BASE : DIST_BASE,
                               k.plainCount ? LENGTH_EXTRA : DIST_EXTRA, space.table(), k.room,
                               &bits),
                0)
          << what;
      ASSERT_TRUE(space.GuardKept(k.room)) << what;
      ExpectEverySymbol(space.table(), bits, lengths, k.plainCount, what);
    }
}

// The codes that no symbol has decode as HUFF_INVALID.
TEST(HuffmanFillers, UnusedCodesAreInvalid) {
  struct Filler {
    std::vector<uint16_t> lengths;
    int requested;
    uint32_t code;  // as the bit input delivers it
  };
  const Filler fillers[] = {
      {{2, 1, 0}, 7, 0x3},  // "11"
      {{0, 0, 1, 0}, 7, 0x1},  // "1"
      {std::vector<uint16_t>(30, 5), 5, Reversed(30, 5)},
      {std::vector<uint16_t>(30, 5), 5, Reversed(31, 5)},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 6, Reversed(1023, 10)},  // in a sub-table
  };
  for (const Filler& f : fillers) {
    Space space(DIST_ROOM);
    int bits = f.requested;
    ASSERT_LT(BuildHuffTable(f.lengths.data(), (uint32_t)f.lengths.size(), 0, DIST_BASE,
                             DIST_EXTRA, space.table(), DIST_ROOM, &bits), 2);
    EXPECT_TRUE(Walk(space.table(), bits, f.code).entry & HUFF_INVALID);
  }
}

// Under a root narrower than the longest code, the fixed literal/length codes of 8 and 9
// bits take one more lookup, in a sub-table of 1 or 2 bits.
TEST(HuffmanFixed, LongCodesTakeOneSmallSubTable) {
  std::vector<uint16_t> lengths = FixedLiteralLengths();
  Space space(LIT_ROOM);
  HuffEntry* table = space.table();
  int bits = 7;
  ASSERT_EQ(BuildHuffTable(lengths.data(), 288, 257, LENGTH_BASE, LENGTH_EXTRA, table, LIT_ROOM,
                           &bits), 0);
  int links = 0;
  for (int i = 0; i < 128; i++)
    if (table[i] & HUFF_LINK) {
      links++;
      EXPECT_TRUE(EntryCodeBits(table[i]) == 1 || EntryCodeBits(table[i]) == 2);
      EXPECT_EQ(EntryDrop(table[i]), 7u);
    }
  EXPECT_EQ(links, 128 - 24);  // all but the 24 codes of 7 bits
}

}  // namespace
