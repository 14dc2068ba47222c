// Dynamic Huffman blocks (RFC 1951 3.2.7): the block's code lengths, themselves coded
// with a code length code, then its literal/length and distance tables.
#include "inflate/decode.h"
#include "inflate/inflate.h"

static const uint16_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
// Root widths: most literal/length codes, and most distance codes, take one lookup.
enum { LIT_LOOKUP_BITS = 11, DIST_LOOKUP_BITS = 8, CODE_LENGTH_LOOKUP_BITS = 7 };

int DecodeDynamicBlock(BitReader& r) {
  HuffEntry* lit = StreamTables(*r.state);
  if (!lit) return INFLATE_NO_MEMORY;
  HuffEntry* dist = lit + LIT_ROOM;
  HuffEntry* table = dist + DIST_ROOM;  // the code length code's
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
  int result = BuildHuffTable(lengths, 19, 19, 0, 0, table, LENGTHS_ROOM, &bits);
  if (result == 0 && !bits) result = 1;  // no code at all: nothing to read with
  if (result != 0) return result;

  uint32_t n = hlit + hdist;
  uint32_t i = 0, previous = 0;
  while (i < n) {
    NeedBits(r, (uint32_t)bits);
    HuffEntry e = table[LowBits(r, (uint32_t)bits)];
    // One level only; the unused half of a single one-bit code is a filler.
    if (e & HUFF_INVALID) {
      result = 1;
      break;
    }
    DropBits(r, EntryDrop(e));
    uint32_t symbol = EntryValue(e), repeat, value;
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
  if (result == 0 && PastInput(r)) result = 1;
  if (result) return result;

  int litBits = LIT_LOOKUP_BITS, distBits = DIST_LOOKUP_BITS;
  result = BuildHuffTable(lengths, hlit, 257, LENGTH_BASE, LENGTH_EXTRA, lit, LIT_ROOM, &litBits);
  if (result == 0)
    result = BuildHuffTable(lengths + hlit, hdist, 0, DIST_BASE, DIST_EXTRA, dist, DIST_ROOM,
                            &distBits);
  if (result == 0 && !litBits) result = 1;  // an empty code cannot even end the block
  if (result == 0) result = DecodeCodes(r, lit, dist, litBits, distBits);
  return result;
}
