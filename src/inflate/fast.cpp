// The inflater's fast loop: literal/length/distance codes decoded while the input block and
// the window have room for a whole symbol and its match, so that nothing needs a bounds
// test. Built for speed even inside the stub, where everything else of the inflater is built
// for size.
#include "inflate/decode.h"

// The fast loop runs while the input block holds this many bytes, enough for every refill
// of one length and distance (three word loads with a 32-bit hold), and while the window
// has room for a literal and the longest match before its end.
enum { FAST_INPUT = 16, FAST_ROOM = 258 + 1 };

// A long code's entry below the root table: follows the links from the root entry e with
// the bits in hold and gives the links' bits in *linked. A call of its own keeps the fast
// loop's bit input in registers; few codes are that long.
__attribute__((noinline)) static const HuffEntry* FollowLinks(const HuffEntry* e, BitHold hold,
                                                               uint32_t* linked) {
  uint32_t dropped = 0;
  while (e->kind > HUFF_LITERAL && e->kind != HUFF_INVALID) {
    dropped += e->bits;
    e = &e->link[(uint32_t)(hold >> dropped) & ((1u << (e->kind - 16u)) - 1)];
  }
  *linked = dropped;
  return e;
}

// Takes a symbol's entry, following links, when the bits for the whole code are there;
// the links' bits are dropped, the entry's own are left to the caller. An invalid code
// ends there too.
static HOT_STEP const HuffEntry* FastLookup(BitReader& r, const HuffEntry* table, uint32_t mask) {
  const HuffEntry* e = &table[(uint32_t)r.hold & mask];
  if (e->kind > HUFF_LITERAL && e->kind != HUFF_INVALID) {
    uint32_t linked;
    e = FollowLinks(e, r.hold, &linked);
    DropBits(r, linked);
  }
  return e;
}

// Copies a match that neither wraps nor reaches the window's end, as CopyMatch does.
static inline void CopyNear(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t n) {
  uint8_t* to = window + pos;
  const uint8_t* source = to - distance;
  if (distance >= 8) {
    if (n >= 8) {
      // Whole words, then the last word again where it ends: the bytes it covers twice
      // are the same either way.
      uint32_t done = 0;
      do {
        uint64_t chunk;
        __builtin_memcpy(&chunk, source + done, 8);
        __builtin_memcpy(to + done, &chunk, 8);
        done += 8;
      } while (done + 8 <= n);
      uint64_t chunk;
      __builtin_memcpy(&chunk, source + n - 8, 8);
      __builtin_memcpy(to + n - 8, &chunk, 8);
      return;
    }
  } else if (distance == 1) {
    __builtin_memset(to, *source, n);
    return;
  }
  while (n--) *to++ = *source++;
}

// Decodes while the input block holds FAST_INPUT bytes and the window has FAST_ROOM: the
// bits for a whole symbol come with one word load and nothing needs a bounds test. The
// bit input is a local of its own that no call sees, so it stays in registers even where
// the build is for size.
int DecodeFast(BitReader& reader, uint32_t& position, const HuffEntry* litTable,
               const HuffEntry* distTable, int litBits, int distBits, FarMatch* far) {
  const uint32_t litMask = (1u << litBits) - 1, distMask = (1u << distBits) - 1;
  BitReader r = reader;
  uint8_t* window = r.state->window;
  uint32_t pos = position;
  int end = FAST_LEFT;
  while (r.end - r.in >= FAST_INPUT && pos < INFLATE_WINDOW - FAST_ROOM) {
    // A 64-bit hold has room for a literal and the next symbol, or a length and its
    // distance, without another load.
    RefillWide(r);
    const HuffEntry* e = FastLookup(r, litTable, litMask);
    if (e->kind == HUFF_LITERAL) {
      DropBits(r, e->bits);
      window[pos++] = (uint8_t)e->value;
      if (HOLD_BITS < 64) continue;
      e = FastLookup(r, litTable, litMask);
      if (e->kind == HUFF_LITERAL) {
        DropBits(r, e->bits);
        window[pos++] = (uint8_t)e->value;
        continue;
      }
      if (e->kind <= 13) RefillWide(r);
    }
    if (e->kind == HUFF_END) {
      DropBits(r, e->bits);
      end = FAST_BLOCK_END;
      break;
    }
    if (e->kind == HUFF_INVALID) {
      end = FAST_INVALID;
      break;
    }
    DropBits(r, e->bits);
    uint32_t length = e->value + LowBits(r, e->kind);
    DropBits(r, e->kind);
    if (HOLD_BITS < 64) RefillWide(r);
    e = FastLookup(r, distTable, distMask);
    if (e->kind == HUFF_INVALID) {
      end = FAST_INVALID;
      break;
    }
    DropBits(r, e->bits);
    if (HOLD_BITS < 64) RefillWide(r);
    uint32_t distance = e->value + LowBits(r, e->kind);
    DropBits(r, e->kind);
    if (distance > pos) {
      far->length = length;
      far->distance = distance;
      end = FAST_FAR_MATCH;
      break;
    }
    CopyNear(window, pos, distance, length);
    pos += length;
  }
  reader = r;
  position = pos;
  return end;
}
