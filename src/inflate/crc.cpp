// CRC-32 as ZIP uses it: reflected polynomial, register preset to all ones, final
// inversion by the caller. ctx.CrcTable is the byte-wise table that decryption shares; the
// feed itself works eight bytes at a time with seven more tables derived from it, or, on a
// CPU with carry-less multiplication, folds 64 bytes at a time.
#include "inflate/crc.h"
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

uint32_t CrcTableEntry(uint32_t n) {
  uint32_t c = n & 0xFF;
  for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ CrcPolynomial : c >> 1;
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
// Folds count bytes (at least 64, a multiple of 16) into the register c: four 128-bit
// lanes are carried forward over 64 bytes at a time by multiplying with x^(512+64) and
// x^512 modulo the polynomial, then folded into one lane, to 64 bits, and reduced to 32
// bits (Barrett). The constants are those powers of x, bit-reflected.
#ifdef __i386__
__attribute__((force_align_arg_pointer))  // the stack of a 32-bit Windows program
#endif
__attribute__((target("pclmul,sse2"))) static uint32_t
Fold(uint32_t c, const uint8_t* data, uint32_t count) {
  const __m128i k1k2 = _mm_set_epi32(0x1, (int)0xC6E41596, 0x1, 0x54442BD4);
  const __m128i k3k4 = _mm_set_epi32(0x0, (int)0xCCAA009E, 0x1, 0x751997D0);
  const __m128i k5 = _mm_set_epi32(0, 0, 0x1, 0x63CD6124);
  const __m128i poly = _mm_set_epi32(0x1, (int)0xF7011641, 0x1, (int)0xDB710641);
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i* p = (const __m128i*)data;
  __m128i x1 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128((int)c));
  __m128i x2 = _mm_loadu_si128(p + 1), x3 = _mm_loadu_si128(p + 2), x4 = _mm_loadu_si128(p + 3);
  p += 4;
  for (count -= 64; count >= 64; count -= 64, p += 4) {
    __m128i y1 = _mm_clmulepi64_si128(x1, k1k2, 0x00), y2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    __m128i y3 = _mm_clmulepi64_si128(x3, k1k2, 0x00), y4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k1k2, 0x11), y1), _mm_loadu_si128(p));
    x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k1k2, 0x11), y2), _mm_loadu_si128(p + 1));
    x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k1k2, 0x11), y3), _mm_loadu_si128(p + 2));
    x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k1k2, 0x11), y4), _mm_loadu_si128(p + 3));
  }
  // Four lanes into one, then the 16-byte blocks left.
  __m128i next[3] = {x2, x3, x4};
  for (int i = 0; i < 3 + (int)(count / 16); i++) {
    __m128i y = i < 3 ? next[i] : _mm_loadu_si128(p++);
    __m128i low = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), y), low);
  }
  // 128 bits to 64, then to 32.
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(x1, 4));
}
#endif

static uint32_t Feed(uint32_t c, const uint8_t* data, uint32_t count) {
#ifdef CRC_FOLDING
  if (crcFolding && count >= 64) {
    uint32_t folded = count & ~15u;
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
