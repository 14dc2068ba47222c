// Dynamic Huffman blocks (RFC 1951 3.2.7): the block's code lengths, themselves coded
// with a code length code, then its literal/length and distance tables.
#include "inflate/decode.h"
#include "inflate/inflate.h"

static const uint16_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
enum { LIT_LOOKUP_BITS = 10, DIST_LOOKUP_BITS = 6, CODE_LENGTH_LOOKUP_BITS = 7 };

int DecodeDynamicBlock(BitReader& r) {
  InflateTables& tables = r.state->tables;
  uint16_t lengths[316];
  NeedBits(r, 5);
  uint32_t hlit = 257 + LowBits(r, 5);
  DropBits(r, 5);
  NeedBits(r, 5);
  uint32_t hdist = 1 + LowBits(r, 5);
  DropBits(r, 5);
  NeedBits(r, 4);
  uint32_t hclen = 4 + LowBits(r, 4);
  DropBits(r, 4);
  if (hlit > 286 || hdist > 30) return 1;

  for (uint32_t j = 0; j < 19; j++) {
    uint32_t length = 0;
    if (j < hclen) {
      NeedBits(r, 3);
      length = LowBits(r, 3);
      DropBits(r, 3);
    }
    lengths[CODE_LENGTH_ORDER[j]] = (uint16_t)length;
  }
  int bits = CODE_LENGTH_LOOKUP_BITS;
  int result = BuildHuffTable(lengths, 19, 19, 0, 0, &tables.lengths, &bits);
  if (result == 0 && !tables.lengths) result = 1;  // no code at all: nothing to read with
  if (result != 0) {
    ReleaseInflateTables(*r.state);
    return result;
  }

  uint32_t n = hlit + hdist;
  uint32_t i = 0, previous = 0;
  const HuffEntry* table = tables.lengths;
  while (i < n) {
    NeedBits(r, (uint32_t)bits);
    const HuffEntry* e = &table[LowBits(r, (uint32_t)bits)];
    // One level only; the unused half of a single one-bit code is a filler.
    if (e->kind == HUFF_INVALID) {
      result = 1;
      break;
    }
    DropBits(r, e->bits);
    uint32_t symbol = e->value, repeat, value;
    if (symbol < 16) {
      lengths[i++] = (uint16_t)symbol;
      previous = symbol;
      continue;
    }
    if (symbol == 16) {
      NeedBits(r, 2);
      repeat = 3 + LowBits(r, 2);
      DropBits(r, 2);
      value = previous;
    } else if (symbol == 17) {
      NeedBits(r, 3);
      repeat = 3 + LowBits(r, 3);
      DropBits(r, 3);
      value = previous = 0;
    } else {
      NeedBits(r, 7);
      repeat = 11 + LowBits(r, 7);
      DropBits(r, 7);
      value = previous = 0;
    }
    if (i + repeat > n) {
      result = 1;
      break;
    }
    while (repeat--) lengths[i++] = (uint16_t)value;
  }
  FreeHuffTable(tables.lengths);
  tables.lengths = 0;
  if (result == 0 && PastInput(r)) result = 1;
  if (result) return result;

  int litBits = LIT_LOOKUP_BITS;
  result = BuildHuffTable(lengths, hlit, 257, LENGTH_BASE, LENGTH_EXTRA, &tables.lit, &litBits);
  if (result == 0) {
    int distBits = DIST_LOOKUP_BITS;
    result = BuildHuffTable(lengths + hlit, hdist, 0, DIST_BASE, DIST_EXTRA, &tables.dist,
                            &distBits);
    if (result == 0)
      result = DecodeCodes(r, tables.lit, tables.dist, litBits, distBits) ? 1 : 0;
  }
  ReleaseInflateTables(*r.state);
  return result;
}
