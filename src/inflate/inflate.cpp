// The DEFLATE decoder (RFC 1951): a stream's blocks one after the other, stored and fixed
// ones here, dynamic ones in dynamic.cpp, their codes decoded in decode.cpp. The window is
// the output buffer: decoded bytes leave it through the user's InflateOutput when it is
// full or when the stream ends.
#include "inflate/inflate.h"
#include "inflate/decode.h"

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
