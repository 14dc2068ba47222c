// Traditional ZIP decryption: three keys driven by the plain bytes, sharing the CRC-32
// table. The keystream byte depends only on key 2.
#include "unzip/crypt.h"
#include "platform/os.h"
#include "platform/text.h"
#include "unzip/context.h"
#include "unzip/archive_input.h"

enum { ENCRYPTION_HEADER = 12 };

void UpdateKeys(uint8_t plain) {
  ZipKeys& k = ctx.keys;
  k.key0 = (k.key0 >> 8) ^ ctx.CrcTable[(k.key0 ^ plain) & 0xFF];
  k.key1 = (k.key1 + (k.key0 & 0xFF)) * 134775813u + 1;
  k.key2 = (k.key2 >> 8) ^ ctx.CrcTable[(k.key2 ^ (k.key1 >> 24)) & 0xFF];
}

uint8_t DecryptByte() {
  uint32_t t = (ctx.keys.key2 | 2) & 0xFFFF;
  return (uint8_t)((t * (t ^ 1)) >> 8);
}

void InitKeys(const char* password) {
  ctx.keys.key0 = 0x12345678u;
  ctx.keys.key1 = 0x23456789u;
  ctx.keys.key2 = 0x34567890u;
  for (const char* p = password; *p; p++) UpdateKeys((uint8_t)*p);
}

void DecryptBlock(uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    uint8_t plain = (uint8_t)(data[i] ^ DecryptByte());
    data[i] = plain;
    UpdateKeys(plain);
  }
}

void WipePassword() {
  if (!ctx.password) return;
  WipeText(ctx.password);
  OsFree(ctx.password);
  ctx.password = 0;
}

int CheckPassword() {
  if (!ctx.password) return 0;
  // An entry too short to hold its encryption header is damaged: reported like a header
  // that cannot be read, before anything is read or the remaining count could wrap.
  if (ctx.entry.compressedSize < ENCRYPTION_HEADER) ReadError(READ_ENCRYPTION_HEADER);
  uint8_t header[ENCRYPTION_HEADER];
  if (OsRead(ctx.archive, header, ENCRYPTION_HEADER) != ENCRYPTION_HEADER)
    ReadError(READ_ENCRYPTION_HEADER);
  ctx.entry.compressedSize -= ENCRYPTION_HEADER;
  InitKeys(ctx.password);
  DecryptBlock(header, ENCRYPTION_HEADER);
  uint8_t check = ctx.hasDescriptor ? (uint8_t)(ctx.entry.modTime >> 8)
                                    : (uint8_t)(ctx.entry.crc >> 24);
  return header[ENCRYPTION_HEADER - 1] == check;
}
