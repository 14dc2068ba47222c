// The table builder: codes are handed out in canonical order (RFC 1951 3.2.2) and kept in
// bit-reversed form, because the bit input delivers the first code bit lowest. A code
// longer than the root's width continues in a sub-table reached through a link entry;
// each sub-table is only as wide as the codes under its prefix need.
#include "inflate/huffman.h"
#include "platform/os.h"

enum { MAX_SYMBOLS = 288 };

void FreeHuffTable(HuffEntry* table) {
  while (table) {
    HuffEntry* next = table[-1].link;  // each block's header names the next block
    OsFree(table - 1);
    table = next;
  }
}

int BuildHuffTable(const uint16_t* lengths, uint32_t count, uint32_t plainCount,
                   const uint16_t* bases, const uint8_t* extras, HuffEntry** table,
                   int* lookupBits) {
  if (count > MAX_SYMBOLS) return 2;
  uint32_t lengthCount[MAX_CODE_BITS + 1] = {0};
  for (uint32_t s = 0; s < count; s++) {
    if (lengths[s] > MAX_CODE_BITS) return 2;  // no such code can be placed
    lengthCount[lengths[s]]++;
  }

  if (lengthCount[0] == count) {
    *table = 0;
    *lookupBits = 0;
    return 0;
  }

  int minLen = 1, maxLen = MAX_CODE_BITS;
  while (!lengthCount[minLen]) minLen++;
  while (!lengthCount[maxLen]) maxLen--;
  int L = *lookupBits;
  if (L < minLen) L = minLen;
  if (L > maxLen) L = maxLen;
  *lookupBits = L;

  // Kraft test; the codes left over become fillers of the longest length.
  int32_t spare = 1 << minLen;
  for (int n = minLen; n < maxLen; n++) {
    spare -= lengthCount[n];
    if (spare < 0) return 2;
    spare <<= 1;
  }
  spare -= lengthCount[maxLen];
  if (spare < 0) return 2;
  uint32_t fillers = (uint32_t)spare;
  lengthCount[maxLen] += fillers;

  // Symbols by length, then by number; positions past the last symbol are fillers.
  uint16_t offset[MAX_CODE_BITS + 2];
  offset[1] = 0;
  for (int n = 1; n <= MAX_CODE_BITS; n++)
    offset[n + 1] = (uint16_t)(offset[n] + (n == maxLen ? lengthCount[n] - fillers : lengthCount[n]));
  uint16_t sorted[MAX_SYMBOLS];
  uint32_t symbols = offset[MAX_CODE_BITS + 1];
  for (uint32_t s = 0; s < count; s++)
    if (lengths[s]) sorted[offset[lengths[s]]++] = (uint16_t)s;

  HuffEntry* level[MAX_CODE_BITS + 1];  // table of each level
  int levelWidth[MAX_CODE_BITS + 1];    // its index width
  uint32_t prefix[MAX_CODE_BITS + 1];   // the code bits that lead to it
  HuffEntry* root = 0;
  HuffEntry* last = 0;  // the newest table; its header will name the next one
  int h = -1, w = -L;
  uint32_t code = 0;  // the current code, bit-reversed
  uint32_t next = 0;  // position in the sorted list

  for (int k = minLen; k <= maxLen; k++) {
    for (uint32_t left = lengthCount[k]; left > 0; left--) {
      // Go deeper while the code does not end in the current level's table.
      while (k > w + L) {
        h++;
        w += L;
        int limit = maxLen - w < L ? maxLen - w : L;
        int J = k - w;
        uint32_t need = left;  // codes of length k still to place, this one included
        if ((1u << J) > need && J < limit) {
          uint32_t room = (1u << J) - need;
          while (++J < limit) {
            room <<= 1;
            if (room <= lengthCount[w + J]) break;
            room -= lengthCount[w + J];
          }
        }
        HuffEntry* block = (HuffEntry*)OsAlloc(((1u << J) + 1) * (uint32_t)sizeof(HuffEntry));
        if (!block) {
          FreeHuffTable(root);
          *table = 0;
          return HUFF_NO_MEMORY;
        }
        HuffEntry* t = block + 1;
        if (last) last[-1].link = t;
        else root = t;
        last = t;
        level[h] = t;
        levelWidth[h] = J;
        prefix[h] = code & ((1u << w) - 1);
        if (h > 0) {
          HuffEntry* up = &level[h - 1][(code >> (w - L)) & ((1u << L) - 1)];
          up->kind = (uint8_t)(16 + J);
          up->bits = (uint8_t)L;
          up->link = t;
        }
      }

      HuffEntry e;
      e.bits = (uint8_t)(k - w);
      e.link = 0;
      if (next >= symbols) {
        e.kind = HUFF_INVALID;
      } else {
        uint32_t s = sorted[next];
        if (s < plainCount) {
          e.kind = s < 256 ? HUFF_LITERAL : HUFF_END;
          e.value = (uint16_t)s;
        } else {
          e.kind = (uint8_t)extras[s - plainCount];
          e.value = bases[s - plainCount];
        }
      }
      next++;

      // Every index that begins with this code holds the entry.
      HuffEntry* t = level[h];
      uint32_t size = 1u << levelWidth[h];
      for (uint32_t i = code >> w; i < size; i += 1u << (k - w)) t[i] = e;

      // Reversed increment of the k-bit code.
      uint32_t bit = 1u << (k - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;
      // Back up while the next code lies under another prefix.
      while (h > 0 && (code & ((1u << w) - 1)) != prefix[h]) {
        h--;
        w -= L;
      }
    }
  }

  *table = root;
  return fillers && maxLen != 1 ? 1 : 0;
}
