// WinZip's AES entries. An entry's data is the salt, the 2-byte password verifier, the
// encrypted data and the 10-byte authentication code: the start of HMAC-SHA1 over the
// encrypted data. The data is authenticated as it arrives and decrypted with a keystream
// made in batches; the code is compared once the data is through, before the file takes
// its real name.
#include "unzip/aes.h"
#include "messages/message_text.h"
#include "platform/little_endian.h"
#include "platform/text.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/archive_input.h"

enum { KEYSTREAM_SIZE = 16384, DIGEST_SIZE = 20 };

static struct {
  OsCipher cipher;  // set while an entry's data is decrypted
  OsMac mac;
  uint64_t counter;        // the next counter block
  uint32_t used, filled;   // keystream bytes used, and made
  uint8_t extra[AES_EXTRA_SIZE];  // the entry's 0x9901 field; all zero when it has none
  uint8_t keystream[KEYSTREAM_SIZE];
} aes;

static void Wipe(uint8_t* bytes, uint32_t count) {
  volatile uint8_t* p = bytes;
  while (count--) *p++ = 0;
}

// A call into the system's cryptography failed (on Windows before 7: there is no CNG).
[[noreturn]] static void Unsupported() {
  EndAesEntry();
  FatalMessage(MSG_UNSUPPORTED_ENCRYPTION, ctx.currentFile);
}

int AesDeriveKeys(const char* password, uint32_t length, const uint8_t* salt, unsigned strength, uint8_t* keys) {
  uint32_t size = AesKeySize(strength);
  return OsDeriveKey(password, length, salt, size / 2, AES_ITERATIONS, keys, 2 * size + AES_VERIFIER_SIZE);
}

int AesKeystream(OsCipher cipher, uint64_t* counter, uint8_t* stream, uint32_t size) {
  for (uint32_t at = 0; at < size; at += 16) {
    // Byte by byte in the order of the format, which compilers make one store of.
    uint64_t count = (*counter)++;
    uint8_t* block = stream + at;
    block[0] = (uint8_t)count;
    block[1] = (uint8_t)(count >> 8);
    block[2] = (uint8_t)(count >> 16);
    block[3] = (uint8_t)(count >> 24);
    block[4] = (uint8_t)(count >> 32);
    block[5] = (uint8_t)(count >> 40);
    block[6] = (uint8_t)(count >> 48);
    block[7] = (uint8_t)(count >> 56);
    __builtin_memset(block + 8, 0, 8);
  }
  return OsEncryptBlocks(cipher, stream, stream, size);
}

void TakeAesExtra(const uint8_t* field) {
  for (int i = 0; i < AES_EXTRA_SIZE; i++) aes.extra[i] = field ? field[i] : 0;
}

// The strength (1-3) of the entry's 0x9901 field: AE-1 or AE-2 by "AE"; 0 for any other.
static unsigned KnownStrength() {
  const uint8_t* x = aes.extra;
  unsigned strength = x[4];
  return Get16(x) - 1u > 1 || x[2] != 'A' || x[3] != 'E' || strength - 1u > 2 ? 0 : strength;
}

unsigned AesEntryBits(uint16_t* method) {
  unsigned strength = KnownStrength();
  if (!strength) return 0;
  *method = Get16(aes.extra + 5);
  return 8 * AesKeySize(strength);
}

int AesEntryActive() {
  return aes.cipher != 0;
}

void EndAesEntry() {
  OsCipherEnd(aes.cipher);
  OsMacEnd(aes.mac, 0);
  aes.cipher = 0;
  aes.mac = 0;
}

int StartAesEntry() {
  unsigned strength = KnownStrength();
  if (!ctx.encrypted || !strength) FatalMessage(MSG_UNSUPPORTED_ENCRYPTION, ctx.currentFile);
  if (!ctx.password) return 0;
  uint32_t size = AesKeySize(strength), salt = size / 2, header = salt + AES_VERIFIER_SIZE;
  // An entry too short for its salt, verifier and code is damaged: reported before
  // anything is read or the remaining count could wrap.
  if (ctx.entry.compressedSize < header + AES_CODE_SIZE) ReadError(READ_ENCRYPTION_HEADER);
  uint8_t start[16 + AES_VERIFIER_SIZE];
  if (OsRead(ctx.archive, start, header) != (int32_t)header) ReadError(READ_ENCRYPTION_HEADER);
  ctx.entry.compressedSize -= header + AES_CODE_SIZE;  // the code is read after the data

  uint8_t keys[AES_KEYS_LIMIT];
  if (!AesDeriveKeys(ctx.password, (uint32_t)TextLength(ctx.password), start, strength, keys)) Unsupported();
  int fits = keys[2 * size] == start[salt] && keys[2 * size + 1] == start[salt + 1];
  if (fits) {
    aes.cipher = OsCipherStart(keys, size);
    aes.mac = OsMacStart(keys + size, size);
  }
  Wipe(keys, sizeof keys);
  if (!fits) return 0;
  if (!aes.cipher || !aes.mac) Unsupported();
  aes.counter = 1;
  aes.used = aes.filled = 0;
  ctx.entry.method = Get16(aes.extra + 5);
  return 1;
}

// Word by word where it can: this runs over every byte of the entry.
static void XorStream(uint8_t* data, const uint8_t* stream, uint32_t count) {
  uint32_t i = 0;
  for (; count - i >= sizeof(uintptr_t); i += sizeof(uintptr_t)) {
    uintptr_t a, b;
    __builtin_memcpy(&a, data + i, sizeof a);
    __builtin_memcpy(&b, stream + i, sizeof b);
    a ^= b;
    __builtin_memcpy(data + i, &a, sizeof a);
  }
  for (; i < count; i++) data[i] ^= stream[i];
}

void AesDecrypt(uint8_t* data, uint32_t count) {
  if (!OsMacAdd(aes.mac, data, count)) Unsupported();
  while (count) {
    if (aes.used == aes.filled) {
      // No more keystream than the entry still needs: a small entry costs a block or two.
      uint64_t left = count + (uint64_t)ctx.entry.compressedSize;
      uint32_t size = left < KEYSTREAM_SIZE ? ((uint32_t)left + 15) & ~15u : (uint32_t)KEYSTREAM_SIZE;
      if (!AesKeystream(aes.cipher, &aes.counter, aes.keystream, size)) Unsupported();
      aes.used = 0;
      aes.filled = size;
    }
    uint32_t n = aes.filled - aes.used;
    if (n > count) n = count;
    XorStream(data, aes.keystream + aes.used, n);
    aes.used += n;
    data += n;
    count -= n;
  }
}

void FinishAesEntry() {
  if (!aes.cipher) return;
  // Data that a deflated stream left unread is authenticated too, and still counts as
  // unread for whoever checks the sizes.
  uint64_t unread = ctx.entry.compressedSize;
  int done = 1;
  while (int32_t got = ReadStoredData(ctx.inBuffer, STAGING_LIMIT))
    done &= OsMacAdd(aes.mac, ctx.inBuffer, (uint32_t)got);
  uint8_t digest[DIGEST_SIZE], code[AES_CODE_SIZE];
  OsMac mac = aes.mac;
  aes.mac = 0;
  done &= OsMacEnd(mac, digest);
  EndAesEntry();
  // The code is read as it is stored, over a disk change where a set's disk ends.
  ctx.entry.compressedSize = AES_CODE_SIZE;
  for (uint8_t* p = code; int32_t got = ReadStoredData(p, AES_CODE_SIZE); p += got) continue;
  ctx.entry.compressedSize = unread;
  if (!done) Unsupported();
  uint8_t differ = 0;  // every byte compared, whichever differs
  for (int i = 0; i < AES_CODE_SIZE; i++) differ |= (uint8_t)(code[i] ^ digest[i]);
  if (differ) FatalMessage(MSG_NOT_AUTHENTIC, ctx.currentFile);
  if (Get16(aes.extra) == 2) ctx.entry.crc = ~ctx.CrcValue;
}
