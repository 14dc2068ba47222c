// CRC-32 as ZIP uses it: reflected polynomial, register preset to all ones, final
// inversion by the caller. ctx.CrcTable is the byte-wise table that decryption shares; the
// feed itself works eight bytes at a time with seven more tables derived from it, or, on a
// CPU with carry-less multiplication, folds 64 bytes at a time.
#include "unzip/crc.h"
#include "unzip/context.h"

#if defined(__i386__) || defined(__x86_64__)
#define CRC_FOLDING 1
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

int crcFolding;

enum : uint32_t { CrcPolynomial = 0xEDB88320u };

// Tables 1..7 for slicing by eight: entry n of table k is the CRC of byte n followed by
// k zero bytes. Table 0 is ctx.CrcTable.
static uint32_t crcSlices[7][256];

// One step of the register: times x, less the polynomial when x^32 appears.
static constexpr uint32_t TimesX(uint32_t c) {
  return (c & 1) ? (c >> 1) ^ CrcPolynomial : c >> 1;
}

uint32_t CrcTableEntry(uint32_t n) {
  uint32_t c = n & 0xFF;
  for (int bit = 0; bit < 8; bit++) c = TimesX(c);
  return c;
}

void BuildCrcTable() {
#ifdef CRC_FOLDING
  unsigned a, b, c, d;
  crcFolding = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
#endif
  for (uint32_t n = 0; n < 256; n++) ctx.CrcTable[n] = CrcTableEntry(n);
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = ctx.CrcTable[n];
    for (int k = 0; k < 7; k++) {
      c = (c >> 8) ^ ctx.CrcTable[c & 0xFF];
      crcSlices[k][n] = c;
    }
  }
}

static inline uint32_t Load32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#ifdef CRC_FOLDING
// Folding with carry-less multiplication (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction"). Only the message's remainder modulo P counts,
// so a 16-byte lane that stands n bits before another may be replaced by lane * x^n mod P
// and added into it. Four lanes take in 64 bytes at a time and are carried over the next
// 64; at the end they are folded into one, and that one is divided by P.
//
// All is reflected: bit 0 holds the highest power (x^127 in a lane, x^31 in the register).
// The multipliers below hold x^32 in bit 0, so a 64-bit half (x^63 in bit 0) times one
// has x^95 in bit 0: read as a lane, a product stands 32 powers higher than its factors,
// and the exponents allow for that.

// x^n mod P, x^32 in bit 0.
static constexpr uint64_t PowerOfX(unsigned n) {
  uint32_t c = 0x80000000u;  // x^0 in the register
  while (n--) c = TimesX(c);
  return (uint64_t)c << 1;
}

// floor(x^96 / P) less its x^0 term (which only reaches powers the division drops), x^64
// in bit 0. Stepping from x^31 up to x^95, P is taken away exactly where x^31 carries
// out; the carry at x^n is the quotient's digit of x^(95-n).
static constexpr uint64_t QuotientX96() {
  uint64_t q = 0;
  uint32_t c = 1;  // x^31
  for (int bit = 0; bit < 64; bit++, c = TimesX(c)) q |= (uint64_t)(c & 1) << bit;
  return q;
}

// Bits 0..63 of a carry-less product.
static constexpr uint64_t CarrylessLow(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (int bit = 0; bit < 64; bit++)
    if (b >> bit & 1) r ^= a << bit;
  return r;
}

static constexpr uint64_t PolynomialX32 = (uint64_t)CrcPolynomial << 1 | 1;  // P, x^32 in bit 0
// The quotient times P is x^96 plus powers below x^33 (x^96 is bit 0 of the product).
static_assert(CarrylessLow(QuotientX96(), PolynomialX32) == 1, "floor(x^96 / P)");

// A lane carried over n bits: its first half (x^127..x^64) times x^(n+32), its second
// (x^63..x^0) times x^(n-32).
alignas(16) static constexpr uint64_t Over512[2] = {PowerOfX(512 + 32), PowerOfX(512 - 32)};
alignas(16) static constexpr uint64_t Over128[2] = {PowerOfX(128 + 32), PowerOfX(128 - 32)};
// The division's; it takes x^96 mod P from Over128.
alignas(16) static constexpr uint64_t Divide[2] = {QuotientX96(), PolynomialX32};

#define FOLDING_TARGET __attribute__((target("pclmul,sse2")))

FOLDING_TARGET static inline __attribute__((always_inline)) __m128i
Carry(__m128i lane, __m128i over) {
  return _mm_clmulepi64_si128(lane, over, 0x00) ^ _mm_clmulepi64_si128(lane, over, 0x11);
}

// Folds count bytes (a multiple of 64, at least 64) into the register c.
#ifdef __i386__
__attribute__((force_align_arg_pointer))  // the stack of a 32-bit Windows program
#endif
FOLDING_TARGET static uint32_t Fold(uint32_t c, const uint8_t* data, uint32_t count) {
  const __m128i* block = (const __m128i*)data;
  const __m128i* end = block + count / 16;
  const __m128i over512 = _mm_load_si128((const __m128i*)Over512);
  const __m128i over128 = _mm_load_si128((const __m128i*)Over128);
  // The lanes start as the register, which meets the first four bytes.
  __m128i l0 = _mm_cvtsi32_si128((int)c), l1 = _mm_setzero_si128(), l2 = l1, l3 = l1;
  for (;;) {
    l0 ^= _mm_loadu_si128(block), l1 ^= _mm_loadu_si128(block + 1);
    l2 ^= _mm_loadu_si128(block + 2), l3 ^= _mm_loadu_si128(block + 3);
    if ((block += 4) == end) break;
    l0 = Carry(l0, over512), l1 = Carry(l1, over512);
    l2 = Carry(l2, over512), l3 = Carry(l3, over512);
  }
  __m128i last = Carry(l0, over128) ^ l1;
  last = Carry(last, over128) ^ l2;
  last = Carry(last, over128) ^ l3;
  // The CRC is last * x^32 mod P. The first half times x^96 mod P plus the second half
  // times x^32 leaves 96 bits (x^95 in bit 0). Their upper 64 times floor(x^96 / P) put
  // the quotient by P in the lower half, and adding quotient * P leaves the remainder in
  // bits 64..95.
  const __m128i divide = _mm_load_si128((const __m128i*)Divide);
  __m128i rest = _mm_clmulepi64_si128(last, over128, 0x10) ^ _mm_srli_si128(last, 8);
  __m128i quotient = _mm_clmulepi64_si128(rest, divide, 0x00);
  rest ^= _mm_clmulepi64_si128(quotient, divide, 0x10);
  return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(rest, 8));
}
#endif

static uint32_t Feed(uint32_t c, const uint8_t* data, uint32_t count) {
#ifdef CRC_FOLDING
  // Whole 64-byte rounds fold; what is left, under 64 bytes, goes through the tables.
  if (crcFolding && count >= 64) {
    uint32_t folded = count & ~63u;
    c = Fold(c, data, folded);
    data += folded;
    count -= folded;
  }
#endif
  const uint32_t* t0 = ctx.CrcTable;
  while (count && ((uintptr_t)data & 3)) {
    c = (c >> 8) ^ t0[(c ^ *data++) & 0xFF];
    count--;
  }
  while (count >= 8) {
    uint32_t a = Load32(data) ^ c;
    uint32_t b = Load32(data + 4);
    c = crcSlices[6][a & 0xFF] ^ crcSlices[5][(a >> 8) & 0xFF] ^
        crcSlices[4][(a >> 16) & 0xFF] ^ crcSlices[3][a >> 24] ^
        crcSlices[2][b & 0xFF] ^ crcSlices[1][(b >> 8) & 0xFF] ^
        crcSlices[0][(b >> 16) & 0xFF] ^ t0[b >> 24];
    data += 8;
    count -= 8;
  }
  while (count--) c = (c >> 8) ^ t0[(c ^ *data++) & 0xFF];
  return c;
}

void CrcFeed(const uint8_t* data, uint32_t count) {
  ctx.CrcValue = Feed(ctx.CrcValue, data, count);
}

uint32_t CrcOfBlock(const uint8_t* data, uint32_t count) {
  return ~Feed(0xFFFFFFFFu, data, count);
}
