// Traditional ZIP decryption: the three keys, the keystream and the password check.
#pragma once
#include <stdint.h>

// Sets ctx.keys to the initial values and feeds the password's bytes through UpdateKeys.
void InitKeys(const char* password);
// Advances ctx.keys by one plain byte.
void UpdateKeys(uint8_t plain);
// The next keystream byte; leaves the keys as they are.
uint8_t DecryptByte();
// Decrypts count bytes in place, advancing the keys.
void DecryptBlock(uint8_t* data, uint32_t count);
// Reads and checks the current entry's 12-byte encryption header: 1 when the password
// fits. No password: 0, nothing read. A header that cannot be read in full (or an entry
// too short to hold one) is ReadError READ_ENCRYPTION_HEADER.
int CheckPassword();
// Zeroes and releases ctx.password: when it is replaced, and at shutdown.
void WipePassword();
