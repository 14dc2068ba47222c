// The inflater's fast loop: literal/length/distance codes decoded while the input block has
// room for a whole symbol and its match, and the window for three literals, so that
// nothing needs a bounds test but a match's own. Built for speed even inside the stub,
// where everything else of the inflater is built for size.
#include "inflate/decode.h"

// The fast loop runs while the input block holds this many bytes: every refill of one
// iteration loads a whole word and moves on by less than one (two refills with a 64-bit
// hold, three with a 32-bit one), and the last refill of the one before has moved on.
enum { FAST_INPUT = 16 };

// The fast loop's bit input: BitReader's hold and input in locals that no call sees, so
// that they stay in registers even where the build is for size. Only the low bits of count
// are kept exact (HOLD_BITS - 1 of them, the most a shift takes): an entry is dropped by
// subtracting it whole, its higher fields borrowing from bits that nothing reads.
struct FastBits {
  BitHold hold;
  uint32_t count;
  const uint8_t* in;
};
enum { COUNT_MASK = HOLD_BITS - 1 };

// Fills hold to at least HOLD_BITS - 8 bits with one word load, moving on by the whole
// bytes that fit above count. The bits loaded above the new count are the next input
// bytes themselves, so a later fetch of those bytes ORs in the same values.
static HOT_STEP void Refill(FastBits& b) {
  BitHold word;
  __builtin_memcpy(&word, b.in, sizeof word);
  b.hold |= word << (b.count & COUNT_MASK);
  b.in += (HOLD_BITS / 8 - 1) - ((b.count >> 3) & (HOLD_BITS / 8 - 1));
  b.count |= HOLD_BITS - 8;
}

// Drops the bits of entry e: the code's and, for a length or distance, its extra bits.
static HOT_STEP void Drop(FastBits& b, HuffEntry e) {
  b.hold >>= e & COUNT_MASK;
  b.count -= e;
}

static HOT_STEP HuffEntry Peek(const FastBits& b, const HuffEntry* table, uint32_t mask) {
  return table[(uint32_t)b.hold & mask];
}

// The entry of a code that goes on in a sub-table: drops the root's bits and looks up the
// rest. The hold has the bits for a whole code.
static HOT_STEP HuffEntry FollowLink(FastBits& b, const HuffEntry* table, HuffEntry e) {
  Drop(b, e);
  return table[(e >> 16) + ((uint32_t)b.hold & ((1u << EntryCodeBits(e)) - 1))];
}

// A length or distance: the base plus the extra bits after the code, all dropped at once.
static HOT_STEP uint32_t TakeValue(FastBits& b, HuffEntry e) {
  uint32_t extra = ((uint32_t)b.hold & ((1u << EntryDrop(e)) - 1)) >> EntryCodeBits(e);
  Drop(b, e);
  return EntryValue(e) + extra;
}

template <class T>
static HOT_STEP void Move(uint8_t* to, const uint8_t* from) {
  T chunk;
  __builtin_memcpy(&chunk, from, sizeof chunk);
  __builtin_memcpy(to, &chunk, sizeof chunk);
}

// Copies a match that comes no nearer than OVERRUN bytes to the window's end, from a
// source that does not cross it either, with the result of a byte-by-byte copy. Whole
// words of the hold's width go first, as many as the length takes and at least two, with
// no test of the length in between; the bytes they write past the match are the oldest of
// the window, still in reach of the next match, and are put back. A source that wrapped
// round the window lies ahead of the match: its bytes are read before they are written
// over.
enum { WORD = sizeof(BitHold), OVERRUN = 2 * WORD };
static HOT_STEP void CopyNear(uint8_t* to, const uint8_t* from, uint32_t n) {
  uint32_t distance = (uint32_t)(to - from);  // a source ahead: as far as can be
  BitHold after[2];
  __builtin_memcpy(after, to + n, OVERRUN);
  if (distance >= WORD) {
    // A load never sees what a store of the same copy writes, or only what an earlier
    // one has written.
    Move<BitHold>(to, from);
    Move<BitHold>(to + WORD, from + WORD);
    for (uint32_t done = 2 * WORD; done < n; done += WORD) Move<BitHold>(to + done, from + done);
  } else if (distance == 1) {
    BitHold run = *from * (BitHold)0x0101010101010101ull;  // a run of one byte
    for (uint32_t done = 0; done < n; done += WORD) __builtin_memcpy(to + done, &run, WORD);
  } else {
    for (uint32_t i = 0; i < n; i++) to[i] = from[i];
  }
  __builtin_memcpy(to + n, after, OVERRUN);
}

// Decodes while the input block holds FAST_INPUT bytes and the window has room for three
// literals: the bits for a whole symbol come with one word load, and only a match checks
// its room. The window is never left full: the slow path flushes it. The entry of the next
// symbol is looked up as soon as its bits are there, before the match copy that its load
// then overlaps.
int DecodeFast(BitReader& reader, uint32_t& position, const HuffEntry* litTable,
               const HuffEntry* distTable, int litBits, int distBits, FarMatch* far) {
  if (reader.end - reader.in < FAST_INPUT) return FAST_LEFT;
  const uint32_t litMask = (1u << litBits) - 1, distMask = (1u << distBits) - 1;
  const uint8_t* inLast = reader.end - FAST_INPUT;
  FastBits b = {reader.hold, reader.count, reader.in};
  uint8_t* window = reader.state->window;
  const uint32_t wrap = reader.state->windowFilled ? INFLATE_WINDOW : 0;
  uint32_t pos = position;
  int end = FAST_LEFT;
  Refill(b);
  HuffEntry e = Peek(b, litTable, litMask);
  while (b.in <= inLast && pos < INFLATE_WINDOW - 3) {
    if (__builtin_expect(e & HUFF_LINK, 0)) e = FollowLink(b, litTable, e);
    if (e & HUFF_LITERAL) {
      Drop(b, e);
      window[pos++] = (uint8_t)(e >> 16);
      if (HOLD_BITS < 64) {
        Refill(b);
        e = Peek(b, litTable, litMask);
        continue;
      }
      // A 64-bit hold still has the bits of two more codes: literals are taken at once,
      // anything else after a refill. A linked code goes round the loop.
      e = Peek(b, litTable, litMask);
      if (e & HUFF_LITERAL) {
        Drop(b, e);
        window[pos++] = (uint8_t)(e >> 16);
        e = Peek(b, litTable, litMask);
        if (e & HUFF_LITERAL) {
          Drop(b, e);
          window[pos++] = (uint8_t)(e >> 16);
          Refill(b);
          e = Peek(b, litTable, litMask);
          continue;
        }
      }
      Refill(b);
      if (e & HUFF_LINK) continue;
    }
    if (__builtin_expect(e & HUFF_EXIT, 0)) {
      if (e & HUFF_END) {
        Drop(b, e);
        end = FAST_BLOCK_END;
      } else {
        end = FAST_INVALID;
      }
      break;
    }
    // A 64-bit hold has the bits for a length and its distance; a 32-bit one takes a
    // word after each code.
    uint32_t length = TakeValue(b, e);
    if (HOLD_BITS < 64) Refill(b);
    e = Peek(b, distTable, distMask);
    if (__builtin_expect(e & HUFF_LINK, 0)) e = FollowLink(b, distTable, e);
    if (__builtin_expect(e & HUFF_EXIT, 0)) {
      end = FAST_INVALID;
      break;
    }
    uint32_t distance;
    if (HOLD_BITS < 64) {
      uint32_t code = EntryCodeBits(e), extra = EntryDrop(e) - code;
      b.hold >>= code;
      b.count -= code;
      Refill(b);
      distance = EntryValue(e) + ((uint32_t)b.hold & ((1u << extra) - 1));
      b.hold >>= extra;
      b.count -= extra;
    } else {
      distance = TakeValue(b, e);
    }
    Refill(b);
    e = Peek(b, litTable, litMask);
    // Once the stream has filled the window, a source before its start wraps round to
    // its end; the copy takes it from there unless it would cross the end, or read a
    // word past it.
    uint32_t from = pos - distance;
    if (distance > pos) from += wrap;  // before the window's start without it
    if ((from > pos ? from : pos) > INFLATE_WINDOW - OVERRUN - length) {
      far->length = length;
      far->distance = distance;
      end = FAST_FAR_MATCH;
      break;
    }
    CopyNear(window + pos, window + from, length);
    pos += length;
  }
  reader.hold = b.hold;
  reader.count = b.count & COUNT_MASK;
  reader.in = b.in;
  position = pos;
  return end;
}
