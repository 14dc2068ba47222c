// Huffman decoding tables: canonical code lengths turned into multi-level lookup tables.
#pragma once
#include <stdint.h>

enum {
  HUFF_END = 15,      // a plain symbol of 256 or more (end of block)
  HUFF_LITERAL = 16,  // a plain symbol below 256
  HUFF_INVALID = 99,  // no usable symbol: a filler code, or a symbol that must never occur
  MAX_CODE_BITS = 16,
  HUFF_NO_MEMORY = 3,  // BuildHuffTable's result when a table cannot be allocated
};

// One slot of a table. kind 0..13: a length or distance base in value, followed by that
// many extra bits; 17..32: a link to a sub-table indexed by the next kind - 16 bits.
// bits: how many bits to drop when taking the entry.
#pragma pack(push, 1)
struct HuffEntry {
  uint8_t kind;
  uint8_t bits;
  union {
    uint16_t value;
    HuffEntry* link;
  };
};
#pragma pack(pop)

// Builds the table for count code lengths (0 = unused symbol). Symbols below plainCount
// stand for themselves; symbol s above takes bases/extras[s - plainCount]. lookupBits is
// the root width asked for and receives the width used. Returns 0 (complete, or a single
// code of length 1), 1 (incomplete; table built) or 2 (over-subscribed; nothing built).
// An empty code gives 0, no table and lookupBits 0; HUFF_NO_MEMORY (3) when a table
// could not be allocated (nothing is left allocated then).
int BuildHuffTable(const uint16_t* lengths, uint32_t count, uint32_t plainCount,
                   const uint16_t* bases, const uint8_t* extras, HuffEntry** table,
                   int* lookupBits);
// Releases every table of one build; a null root does nothing.
void FreeHuffTable(HuffEntry* table);
