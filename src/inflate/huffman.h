// Huffman decoding tables: canonical code lengths turned into a root table indexed by the
// next lookup bits of the input, with sub-tables for the codes longer than that.
#pragma once
#include <stdint.h>

// One slot of a table, one word, so that a single load tells the decoder all it needs:
//   bits 0..5    how many bits to drop when taking the entry: the code's bits in this table
//                plus, for a length or distance, its extra bits; for a link, the root's width
//   bits 8..12   the code's bits in this table (the extra bits follow them); for a link,
//                the sub-table's width
//   bits 13..15  HUFF_LINK, HUFF_END, HUFF_INVALID
//   bits 16..30  the value: a literal, a length or distance base; bits 16..31 for a link:
//                the sub-table's offset from the root
//   bit 31       HUFF_LITERAL: a plain symbol below 256
// The fields sit where a shift by a register takes them with no mask: x86 shifts count
// modulo the register's width.
typedef uint32_t HuffEntry;
enum : uint32_t {
  HUFF_LINK = 1u << 13,     // the code goes on in a sub-table
  HUFF_END = 1u << 14,      // a plain symbol of 256 or more (end of block)
  HUFF_INVALID = 1u << 15,  // no usable symbol: a filler code, or a symbol that must never occur
  HUFF_EXIT = HUFF_END | HUFF_INVALID,
  HUFF_LITERAL = 1u << 31,
};
enum { MAX_CODE_BITS = 16 };

inline uint32_t EntryDrop(HuffEntry e) { return e & 63; }
inline uint32_t EntryCodeBits(HuffEntry e) { return (e >> 8) & 31; }
inline uint32_t EntryValue(HuffEntry e) { return (e >> 16) & 0x7FFF; }

// Builds the table for count code lengths (0 = unused symbol) in table, which has room
// entries: the root, then the sub-tables. Symbols below plainCount stand for themselves;
// symbol s above takes bases/extras[s - plainCount] (99 extra bits: a symbol that must never
// occur). lookupBits is the root width asked for and receives the width used. Returns 0
// (complete, or a single code of length 1), 1 (incomplete; built if it has room) or 2
// (over-subscribed: nothing written; or a complete code without room). Without room the
// table is unusable; nothing is ever written past it. An empty code gives 0, nothing
// written and lookupBits 0.
int BuildHuffTable(const uint16_t* lengths, uint32_t count, uint32_t plainCount,
                   const uint16_t* bases, const uint8_t* extras, HuffEntry* table,
                   uint32_t room, int* lookupBits);
