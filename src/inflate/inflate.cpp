// The DEFLATE decoder (RFC 1951): the window, stored and fixed blocks, and the decoding
// of literal/length/distance codes that fixed and dynamic blocks share. The window is the
// output buffer: decoded bytes leave it through the user's InflateOutput when it is full
// or when the stream ends.
#include "inflate/inflate.h"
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

// Passes the first count bytes of the window on; 1 when the user has no room for them.
static int FlushWindow(InflateState& s, uint32_t count) {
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

static int DecodeStoredBlock(BitReader& r) {
  DropBits(r, r.count & 7);
  NeedBits(r, 16);
  uint32_t length = LowBits(r, 16);
  DropBits(r, 16);
  NeedBits(r, 16);
  if (length != (~LowBits(r, 16) & 0xFFFF)) return 1;
  DropBits(r, 16);

  InflateState& s = *r.state;
  uint8_t* window = s.window;
  uint32_t pos = s.windowPos;
  while (length) {
    if (r.count == 0 && r.in < r.end) {
      // Whole bytes straight from the input block. hold may show some of them already,
      // loaded ahead by the wide refill: forget those, as in moves past them.
      r.hold = 0;
      uint32_t n = (uint32_t)(r.end - r.in);
      if (n > length) n = length;
      if (n > INFLATE_WINDOW - pos) n = INFLATE_WINDOW - pos;
      __builtin_memcpy(window + pos, r.in, n);
      r.in += n;
      pos += n;
      length -= n;
    } else {
      // Bytes the bit input already holds, or the first byte of the next input block.
      NeedBits(r, 8);
      window[pos++] = (uint8_t)r.hold;
      DropBits(r, 8);
      length--;
      if (PastInput(r)) return 1;
    }
    if (pos == INFLATE_WINDOW) {
      if (FlushWindow(s, INFLATE_WINDOW)) return 1;
      pos = 0;
    }
  }
  s.windowPos = pos;
  return 0;
}

static int DecodeFixedBlock(BitReader& r) {
  HuffEntry* lit = StreamTables(*r.state);
  if (!lit) return INFLATE_NO_MEMORY;
  HuffEntry* dist = lit + LIT_ROOM;
  uint16_t lengths[288];
  for (int s = 0; s < 288; s++) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  int litBits = 9, distBits = 5;  // every code in the root
  BuildHuffTable(lengths, 288, 257, LENGTH_BASE, LENGTH_EXTRA, lit, LIT_ROOM, &litBits);
  for (int s = 0; s < 30; s++) lengths[s] = 5;
  // Incomplete (codes 30 and 31 are unused), which fixed blocks accept.
  BuildHuffTable(lengths, 30, 0, DIST_BASE, DIST_EXTRA, dist, DIST_ROOM, &distBits);
  return DecodeCodes(r, lit, dist, litBits, distBits);
}

static int DecodeBlock(BitReader& r, int* isLast) {
  NeedBits(r, 1);
  *isLast = (int)LowBits(r, 1);
  DropBits(r, 1);
  NeedBits(r, 2);
  uint32_t type = LowBits(r, 2);
  DropBits(r, 2);
  switch (type) {
    case 0: return DecodeStoredBlock(r);
    case 1: return DecodeFixedBlock(r);
    case 2: return DecodeDynamicBlock(r);
    default: return 2;
  }
}

int Inflate(InflateState& s) {
  ReleaseInflateTables(s);  // left over when an unwind went through the last stream
  s.windowPos = 0;
  s.phantomBits = 0;
  s.inputOverrun = 0;
  s.windowFilled = 0;
  BitReader r = {0, 0, s.next, s.next + s.avail, &s};
  int isLast = 0, result;
  do {
    result = DecodeBlock(r, &isLast);
    // Whatever the block made of them, bits from beyond the input mean a cut stream.
    if (PastInput(r) && result != INFLATE_NO_MEMORY) result = INFLATE_BAD_DATA;
  } while (result == 0 && !isLast);
  ReleaseInflateTables(s);
  s.next = r.in;
  s.avail = (uint32_t)(r.end - r.in);
  s.bitCount = r.count;
  if (result) return result;
  return FlushWindow(s, s.windowPos);
}

uint32_t UnusedInputBytes(const InflateState& s) {
  // The hold keeps the bits after the stream's end: less than a byte of padding, then
  // whole bytes, then the repeated last byte fetched past the end of the input.
  uint32_t held = s.bitCount > s.phantomBits ? (s.bitCount - s.phantomBits) / 8 : 0;
  return held + s.avail;
}
