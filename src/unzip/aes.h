// WinZip's AES entries, AE-1 and AE-2 (method 99): the keys from the password, the
// counter-mode keystream and the authentication code. The cryptography itself is the
// system's (platform/os.h).
#pragma once
#include <stdint.h>
#include "platform/os.h"

enum {
  AES_METHOD = 99,
  AES_EXTRA_ID = 0x9901,     // the extra field: vendor version, "AE", strength, real method
  AES_EXTRA_SIZE = 7,
  AES_VERIFIER_SIZE = 2,     // follows the salt
  AES_CODE_SIZE = 10,        // the authentication code after the encrypted data
  AES_ITERATIONS = 1000,
  AES_KEYS_LIMIT = 2 * 32 + AES_VERIFIER_SIZE,
};

// Strength 1, 2, 3: AES-128, -192, -256. The salt is half as long as the key.
inline uint32_t AesKeySize(unsigned strength) {
  return 8 + 8 * strength;
}

// The AES key, the HMAC key and the password verifier, one after the other, from the
// password and the salt; 0 when the system cannot derive them.
int AesDeriveKeys(const char* password, uint32_t length, const uint8_t* salt, unsigned strength, uint8_t* keys);
// size bytes (whole blocks) of keystream: counter blocks from *counter on, a 16-byte
// little-endian count, encrypted in one call; *counter moves past them.
int AesKeystream(OsCipher cipher, uint64_t* counter, uint8_t* stream, uint32_t size);

// The walk hands over the current entry's 7-byte 0x9901 field (null: none).
void TakeAesExtra(const uint8_t* field);
// Method 99: checks the extra field (message 18 when it is missing or unknown), reads the
// salt and the verifier and derives the keys. 1 when the password fits: the entry's method
// is then the one inside, and its data is decrypted as it is read. 0 without a password
// or with one that does not fit.
int StartAesEntry();
// Authenticates, then decrypts count bytes of the entry's data in place.
void AesDecrypt(uint8_t* data, uint32_t count);
// After an AES entry's data: what is left of it is read, the authentication code after it
// compared (message 24 when it differs); an AE-2 entry, which keeps no CRC, then counts
// as holding the one computed. Nothing for other entries.
void FinishAesEntry();
// Releases the current entry's keys; nothing when there are none. For a run that unwinds.
void EndAesEntry();
// The current entry's key size in bits and the method inside, from its 0x9901 field; 0
// when it has none that this engine reads.
unsigned AesEntryBits(uint16_t* method);
// 1 while an AES entry's data is being read.
int AesEntryActive();
