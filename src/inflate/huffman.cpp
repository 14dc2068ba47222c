// The table builder: codes are handed out in canonical order (RFC 1951 3.2.2) and kept in
// bit-reversed form, because the bit input delivers the first code bit lowest. A code no
// longer than the root's width is written once among the first 2^length entries, which
// are doubled as the lengths grow, so that every index beginning with the code holds it;
// a longer one continues in a sub-table reached through a link entry, only as wide as the
// codes under its prefix need.
#include "inflate/huffman.h"

enum { MAX_SYMBOLS = 288, NO_EXTRA = 99 };

// The entry of the symbol at position next of the sorted list, whose code has bits bits in
// its table; past the list's end, a filler.
static HuffEntry SymbolEntry(const uint16_t* sorted, uint32_t next, uint32_t symbols,
                             uint32_t bits, uint32_t plainCount, const uint16_t* bases,
                             const uint8_t* extras) {
  HuffEntry e = HUFF_INVALID | bits << 8 | bits;
  if (next < symbols) {
    uint32_t s = sorted[next];
    if (s < plainCount) {
      e = s << 16 | bits << 8 | bits | (s < 256 ? HUFF_LITERAL : HUFF_END);
    } else if (extras[s - plainCount] != NO_EXTRA) {
      e = (uint32_t)bases[s - plainCount] << 16 | bits << 8 | (bits + extras[s - plainCount]);
    }
  }
  return e;
}

// The reversed increment of a code of k bits.
static uint32_t NextCode(uint32_t code, uint32_t k) {
  uint32_t bit = 1u << (k - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return code ^ bit;
}

int BuildHuffTable(const uint16_t* lengths, uint32_t count, uint32_t plainCount,
                   const uint16_t* bases, const uint8_t* extras, HuffEntry* table,
                   uint32_t room, int* lookupBits) {
  if (count > MAX_SYMBOLS) return 2;
  uint32_t lengthCount[MAX_CODE_BITS + 1] = {0};
  for (uint32_t s = 0; s < count; s++) {
    if (lengths[s] > MAX_CODE_BITS) return 2;  // no such code can be placed
    lengthCount[lengths[s]]++;
  }

  if (lengthCount[0] == count) {
    *lookupBits = 0;
    return 0;
  }

  uint32_t minLen = 1, maxLen = MAX_CODE_BITS;
  while (!lengthCount[minLen]) minLen++;
  while (!lengthCount[maxLen]) maxLen--;
  uint32_t L = (uint32_t)*lookupBits;
  if (L < minLen) L = minLen;
  if (L > maxLen) L = maxLen;

  // Kraft test; the codes left over become fillers of the longest length.
  int32_t spare = 1;
  for (uint32_t n = 1; n <= maxLen; n++) {
    spare = 2 * spare - (int32_t)lengthCount[n];
    if (spare < 0) return 2;
  }
  uint32_t fillers = (uint32_t)spare;
  lengthCount[maxLen] += fillers;
  *lookupBits = (int)L;
  // Without room nothing is built: an incomplete code is still incomplete, a complete one
  // as unusable as an over-subscribed one.
  int noRoom = fillers ? 1 : 2;
  if ((1u << L) > room) return noRoom;

  // Symbols by length, then by number; positions past the last symbol are fillers.
  uint16_t offset[MAX_CODE_BITS + 2];
  offset[1] = 0;
  for (uint32_t n = 1; n <= MAX_CODE_BITS; n++)
    offset[n + 1] = (uint16_t)(offset[n] + lengthCount[n]);
  uint16_t sorted[MAX_SYMBOLS];
  uint32_t symbols = offset[maxLen + 1] - fillers;
  for (uint32_t s = 0; s < count; s++)
    if (lengths[s]) sorted[offset[lengths[s]]++] = (uint16_t)s;

  uint32_t code = 0;  // the current code, bit-reversed
  uint32_t next = 0;  // position in the sorted list
  uint32_t filled = 1u << minLen;
  for (uint32_t k = minLen; k <= L; k++) {
    if (k > minLen) {
      __builtin_memcpy(table + filled, table, filled * sizeof(HuffEntry));
      filled *= 2;
    }
    for (uint32_t n = lengthCount[k]; n; n--) {
      table[code] = SymbolEntry(sorted, next++, symbols, k, plainCount, bases, extras);
      code = NextCode(code, k);
    }
  }

  uint32_t used = filled, prefix = ~0u, sub = 0, width = 0;  // the newest sub-table
  for (uint32_t k = L + 1; k <= maxLen; k++) {
    for (uint32_t n = lengthCount[k]; n; n--) {
      uint32_t root = code & ((1u << L) - 1);
      if (root != prefix) {
        // A new sub-table: the n codes of length k still to place fill it first, then
        // the longer ones, until it is full.
        prefix = root;
        width = k - L;
        int32_t left = (1 << width) - (int32_t)n;
        while (left > 0 && L + width < maxLen) {
          width++;
          left = 2 * left - (int32_t)lengthCount[L + width];
        }
        if (used + (1u << width) > room) return noRoom;
        sub = used;
        used += 1u << width;
        table[root] = sub << 16 | HUFF_LINK | width << 8 | L;
      }
      HuffEntry e = SymbolEntry(sorted, next++, symbols, k - L, plainCount, bases, extras);
      for (uint32_t i = code >> L; i < (1u << width); i += 1u << (k - L)) table[sub + i] = e;
      code = NextCode(code, k);
    }
  }
  return fillers && maxLen != 1 ? 1 : 0;
}
