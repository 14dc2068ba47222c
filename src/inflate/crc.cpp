// CRC-32 as ZIP uses it: reflected polynomial, register preset to all ones, final
// inversion by the caller. ctx.CrcTable is the byte-wise table that decryption shares; the
// feed itself works eight bytes at a time with seven more tables derived from it.
#include "inflate/crc.h"
#include "unzip/context.h"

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

static uint32_t Feed(uint32_t c, const uint8_t* data, uint32_t count) {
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
