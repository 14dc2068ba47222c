// The decoding of literal/length/distance codes that fixed and dynamic blocks share, with
// what it stands on: the symbols' tables, the bit input's refill, the tables' memory and
// the window's flush.
#include "inflate/decode.h"
#include "platform/os.h"

// The symbols' bases and extra bits. In a Windows build they go to the end of .data, whose
// last 512-byte block has room for them, and leave .text's room to the fast loop.
#ifdef _WIN32
#define SYMBOL_TABLE __attribute__((section(".data$symbol_tables")))
#else
#define SYMBOL_TABLE
#endif

// Length symbols 257..287; 286 and 287 must never occur (99 extra bits: HUFF_INVALID).
SYMBOL_TABLE const uint16_t LENGTH_BASE[31] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
SYMBOL_TABLE const uint8_t LENGTH_EXTRA[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
SYMBOL_TABLE const uint16_t DIST_BASE[30] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
SYMBOL_TABLE const uint8_t DIST_EXTRA[30] = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t NextInputByte(BitReader& r) {
  InflateState& s = *r.state;
  const uint8_t* block;
  uint32_t length = s.input ? s.input(&block) : 0;
  if (length == 0) {
    // The input is exhausted: the last byte comes again. A complete stream never uses
    // these bits; asking for more than the look-ahead allows ends the stream.
    s.phantomBits += 8;
    if (s.phantomBits > 8 * LOOKAHEAD_BYTES) s.inputOverrun = 1;
    return s.lastByte;
  }
  r.in = block + 1;
  r.end = block + length;
  s.lastByte = block[0];
  return block[0];
}

HuffEntry* StreamTables(InflateState& s) {
  if (!s.tables) s.tables = (HuffEntry*)OsAlloc(TABLES_ROOM * (uint32_t)sizeof(HuffEntry));
  return s.tables;
}

void ReleaseInflateTables(InflateState& s) {
  OsFree(s.tables);
  s.tables = 0;
}

int FlushWindow(InflateState& s, uint32_t count) {
  if (count == INFLATE_WINDOW) s.windowFilled = 1;
  return count ? s.output(s.window, count) : 0;
}

// Copies n bytes within the window from from to pos, with the result of a byte-by-byte
// copy in ascending order: a distance shorter than the length repeats the last distance
// bytes. Eight bytes move at a time whenever a load cannot see what its store writes.
static inline void CopyMatch(uint8_t* window, uint32_t pos, uint32_t from, uint32_t n) {
  uint8_t* to = window + pos;
  const uint8_t* source = window + from;
  if (from > pos || pos - from >= 8) {
    for (; n >= 8; n -= 8, to += 8, source += 8) {
      uint64_t chunk;
      __builtin_memcpy(&chunk, source, 8);
      __builtin_memcpy(to, &chunk, 8);
    }
  } else if (pos - from == 1) {
    __builtin_memset(to, *source, n);
    return;
  }
  while (n--) *to++ = *source++;
}

// Looks up one symbol's entry, following a link: the bits of the root are dropped then,
// the entry's own are left to the caller.
static inline HuffEntry LookUp(BitReader& r, const HuffEntry* table, uint32_t bits) {
  NeedBits(r, bits);
  HuffEntry e = table[LowBits(r, bits)];
  if (e & HUFF_LINK) {
    DropBits(r, EntryDrop(e));
    NeedBits(r, EntryCodeBits(e));
    e = table[(e >> 16) + LowBits(r, EntryCodeBits(e))];
  }
  return e;
}

// A length or distance: the code's bits, then the extra bits on the base. Apart, so that
// a 32-bit hold never needs more than the longest extra bits at once.
static uint32_t TakeSlowValue(BitReader& r, HuffEntry e) {
  uint32_t extra = EntryDrop(e) - EntryCodeBits(e);
  DropBits(r, EntryCodeBits(e));
  NeedBits(r, extra);
  uint32_t value = EntryValue(e) + LowBits(r, extra);
  DropBits(r, extra);
  return value;
}

int DecodeCodes(BitReader& reader, const HuffEntry* litTable, const HuffEntry* distTable,
                int litBits, int distBits) {
  BitReader r = reader;
  InflateState& s = *r.state;
  uint8_t* window = s.window;
  uint32_t pos = s.windowPos;
  int result = 0;
  for (;;) {
    HuffEntry e;
    uint32_t length, distance;
    if (distBits) {
      FarMatch far;
      int end = DecodeFast(r, pos, litTable, distTable, litBits, distBits, &far);
      if (end == FAST_BLOCK_END) break;
      if (end == FAST_INVALID) {
        result = 1;
        break;
      }
      if (end == FAST_FAR_MATCH) {
        length = far.length;
        distance = far.distance;
        goto copy;
      }
    }

    if (r.in == r.end && PastInput(r)) {
      result = 1;
      break;
    }
    e = LookUp(r, litTable, (uint32_t)litBits);
    if (e & HUFF_INVALID) {
      result = 1;
      break;
    }
    if (e & HUFF_LITERAL) {
      DropBits(r, EntryDrop(e));
      window[pos++] = (uint8_t)(e >> 16);
      if (pos == INFLATE_WINDOW) {
        if (FlushWindow(s, INFLATE_WINDOW)) {
          result = 1;
          break;
        }
        pos = 0;
      }
      continue;
    }
    if (e & HUFF_END) {
      DropBits(r, EntryDrop(e));
      break;
    }
    length = TakeSlowValue(r, e);

    if (!distBits || ((e = LookUp(r, distTable, (uint32_t)distBits)) & HUFF_INVALID)) {
      result = 1;
      break;
    }
    distance = TakeSlowValue(r, e);

  copy:
    // Until the stream has filled the window, a distance beyond what it produced would
    // reach into what another stream left there: bad data.
    if (distance > pos && !s.windowFilled) {
      result = 1;
      break;
    }
    // Copy in passes that never cross the end of the window, neither reading nor writing.
    uint32_t from = (pos - distance) & (INFLATE_WINDOW - 1);
    while (length) {
      uint32_t n = INFLATE_WINDOW - (from > pos ? from : pos);
      if (n > length) n = length;
      length -= n;
      CopyMatch(window, pos, from, n);
      pos += n;
      from += n;
      if (pos == INFLATE_WINDOW) {
        if (FlushWindow(s, INFLATE_WINDOW)) {
          result = 1;
          goto done;
        }
        pos = 0;
      }
      from &= INFLATE_WINDOW - 1;
    }
  }
done:
  reader = r;
  s.windowPos = pos;
  return result;
}

