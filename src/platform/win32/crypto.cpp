// The cryptography calls of os.h through CNG. bcrypt.dll is younger than the oldest
// Windows the stub runs on, so it is looked up when an AES entry first needs it, from the
// system folder only; without it, AES entries are refused as unsupported.
#include <windows.h>
#include <bcrypt.h>
#include "platform/os.h"
#include "platform/text.h"
#include "platform/win32/library_search.h"

namespace {

// The calls, in the order of their names below, each of which follows "BCrypt".
enum { OPEN, SET_PROPERTY, MAKE_KEY, ENCRYPT, DESTROY_KEY, DERIVE, MAKE_HASH, HASH, FINISH, DESTROY_HASH, CALLS };
const char CALL_NAMES[] =
    "OpenAlgorithmProvider\0SetProperty\0GenerateSymmetricKey\0Encrypt\0DestroyKey\0DeriveKeyPBKDF2\0"
    "CreateHash\0HashData\0FinishHash\0DestroyHash";
FARPROC calls[CALLS];

// The calls' types from their declarations, which are never called directly: no import.
typedef decltype(&BCryptOpenAlgorithmProvider) OpenCall;
typedef decltype(&BCryptSetProperty) SetPropertyCall;
typedef decltype(&BCryptGenerateSymmetricKey) MakeKeyCall;
typedef decltype(&BCryptEncrypt) EncryptCall;
typedef decltype(&BCryptDestroyKey) DestroyKeyCall;
typedef decltype(&BCryptDeriveKeyPBKDF2) DeriveCall;
typedef decltype(&BCryptCreateHash) MakeHashCall;
typedef decltype(&BCryptHashData) HashCall;
typedef decltype(&BCryptFinishHash) FinishCall;
typedef decltype(&BCryptDestroyHash) DestroyHashCall;

// Opened once and kept for the process: they hold no key.
BCRYPT_ALG_HANDLE aesAlgorithm, macAlgorithm;

int Ready() {
  if (macAlgorithm) return 1;
  HMODULE library = LoadSystemLibrary("bcrypt.dll");
  if (!library) return 0;
  const char* name = CALL_NAMES;
  char full[32] = "BCrypt";
  for (int i = 0; i < CALLS; i++, name += TextLength(name) + 1)
    if (!CopyText(full + 6, name, sizeof full - 6) || !(calls[i] = GetProcAddress(library, full))) return 0;
  OpenCall open = (OpenCall)(void*)calls[OPEN];
  // Keystream blocks are made from counter blocks, each encrypted on its own.
  if (!aesAlgorithm && (open(&aesAlgorithm, BCRYPT_AES_ALGORITHM, 0, 0) ||
                        ((SetPropertyCall)(void*)calls[SET_PROPERTY])(aesAlgorithm, BCRYPT_CHAINING_MODE,
                                                                      (PUCHAR)BCRYPT_CHAIN_MODE_ECB,
                                                                      sizeof BCRYPT_CHAIN_MODE_ECB, 0))) {
    aesAlgorithm = 0;
    return 0;
  }
  BCRYPT_ALG_HANDLE mac;
  if (open(&mac, BCRYPT_SHA1_ALGORITHM, 0, BCRYPT_ALG_HANDLE_HMAC_FLAG)) return 0;
  macAlgorithm = mac;
  return 1;
}

}  // namespace

int OsDeriveKey(const void* password, uint32_t length, const uint8_t* salt, uint32_t saltSize,
                uint32_t iterations, uint8_t* key, uint32_t size) {
  return Ready() && !((DeriveCall)(void*)calls[DERIVE])(macAlgorithm, (PUCHAR)password, length, (PUCHAR)salt,
                                                         saltSize, iterations, key, size, 0);
}

// The key object's memory is CNG's own (Windows 7 and later), cleared when it is destroyed.
OsCipher OsCipherStart(const uint8_t* key, uint32_t size) {
  BCRYPT_KEY_HANDLE cipher;
  if (!Ready() || ((MakeKeyCall)(void*)calls[MAKE_KEY])(aesAlgorithm, &cipher, 0, 0, (PUCHAR)key, size, 0))
    return 0;
  return cipher;
}

int OsEncryptBlocks(OsCipher cipher, const uint8_t* input, uint8_t* output, uint32_t count) {
  ULONG written;
  return !((EncryptCall)(void*)calls[ENCRYPT])(cipher, (PUCHAR)input, count, 0, 0, 0, output, count, &written, 0) &&
         written == count;
}

void OsCipherEnd(OsCipher cipher) {
  if (cipher) ((DestroyKeyCall)(void*)calls[DESTROY_KEY])(cipher);
}

OsMac OsMacStart(const uint8_t* key, uint32_t size) {
  BCRYPT_HASH_HANDLE mac;
  if (!Ready() || ((MakeHashCall)(void*)calls[MAKE_HASH])(macAlgorithm, &mac, 0, 0, (PUCHAR)key, size, 0))
    return 0;
  return mac;
}

int OsMacAdd(OsMac mac, const void* data, uint32_t count) {
  return !((HashCall)(void*)calls[HASH])(mac, (PUCHAR)data, count, 0);
}

int OsMacEnd(OsMac mac, uint8_t* digest) {
  if (!mac) return 0;
  int done = digest && !((FinishCall)(void*)calls[FINISH])(mac, digest, 20, 0);
  ((DestroyHashCall)(void*)calls[DESTROY_HASH])(mac);
  return done;
}
