// What the block decoders of the inflater share: the bit input, the constant tables, the
// memory of the decoding tables and the code decoder. Private to src/inflate.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "inflate/huffman.h"
#include "inflate/inflate.h"

// The bit input, held in locals while a stream is decoded. in..end is what is left of the
// current input block; past it the next block comes from the user's InflateInput. hold is
// as wide as a register: the fast loop loads a whole word at once while the block has
// that many bytes.
// BRIVEL_HOLD32 gives a native build the stub's 32-bit hold, to test that width.
#if defined(BRIVEL_HOLD32) || UINTPTR_MAX == 0xFFFFFFFFu
typedef uint32_t BitHold;
#else
typedef uint64_t BitHold;
#endif
enum { HOLD_BITS = 8 * sizeof(BitHold) };
struct BitReader {
  BitHold hold;    // bits not yet used; the next bit of the stream is bit 0
  uint32_t count;  // how many low bits of hold are valid
  const uint8_t* in;
  const uint8_t* end;
  InflateState* state;
};

// The look-ahead may fetch up to this many bytes past the end of the input, as a table
// lookup may ask for more bits than the stream's last code has.
enum { LOOKAHEAD_BYTES = 2 };

// The first byte of the next input block, which then becomes in..end; once the input is
// exhausted the last byte again, counted in phantomBits.
uint32_t NextInputByte(BitReader& r);

// The steps of the decode loop are inlined even where the build is for size: as calls they
// keep the bit reader in memory, and the stub's inflater ran at two thirds of its speed.
#define HOT_STEP __attribute__((always_inline)) inline

inline void NeedBits(BitReader& r, uint32_t n) {
  while (r.count < n) {
    BitHold byte;
    if (r.in < r.end) byte = *r.in++;
    else byte = NextInputByte(r);
    r.hold |= byte << r.count;
    r.count += 8;
  }
}

HOT_STEP uint32_t LowBits(const BitReader& r, uint32_t n) { return (uint32_t)r.hold & ((1u << n) - 1); }

HOT_STEP void DropBits(BitReader& r, uint32_t n) {
  r.hold >>= n;
  r.count -= n;
}

// True once decoding has used bits that lie beyond the end of the input.
inline bool PastInput(const BitReader& r) {
  return r.state->inputOverrun || r.count < r.state->phantomBits;
}

// The rooms of the three tables of a block, which share one allocation for the stream.
// A sub-table w bits wide holds at least w + 1 codes of a complete code, the root's
// entries aside; at most 16 entries for 5 codes under an 11-bit root with codes of up to
// 15 bits, 128 for 8 codes under an 8-bit one. Code lengths take 7 bits at most.
enum {
  LIT_ROOM = (1 << 11) + (288 * 16 + 4) / 5,
  DIST_ROOM = (1 << 8) + 30 * 128 / 8,
  LENGTHS_ROOM = 1 << 7,
  TABLES_ROOM = LIT_ROOM + DIST_ROOM + LENGTHS_ROOM,
};
// The stream's table memory, allocated at its first use; null when there is none.
HuffEntry* StreamTables(InflateState& s);
// Passes the first count bytes of the window on; 1 when the user has no room for them.
int FlushWindow(InflateState& s, uint32_t count);

extern const uint16_t LENGTH_BASE[31];
extern const uint8_t LENGTH_EXTRA[31];
extern const uint16_t DIST_BASE[30];
extern const uint8_t DIST_EXTRA[30];

// How a fast run ended: its conditions no longer hold, the block's end, an invalid code, or
// a match that lies before the stream's first byte, or whose source or copy comes near
// the window's end (left in far).
enum { FAST_LEFT, FAST_BLOCK_END, FAST_INVALID, FAST_FAR_MATCH };
struct FarMatch {
  uint32_t length, distance;
};

// Decodes while the fast loop's conditions hold, from reader and the window position
// position, and leaves both where it stopped: which end it came to.
int DecodeFast(BitReader& reader, uint32_t& position, const HuffEntry* litTable,
               const HuffEntry* distTable, int litBits, int distBits, FarMatch* far);

// Decodes literal/length/distance codes up to the end of the block, with a literal/length
// table: 0, or 1 for an invalid code, an absent distance table (0 bits) asked for a
// symbol, a distance before the stream's first byte, input exhausted or a full
// destination.
int DecodeCodes(BitReader& r, const HuffEntry* litTable, const HuffEntry* distTable,
                int litBits, int distBits);
int DecodeDynamicBlock(BitReader& r);
