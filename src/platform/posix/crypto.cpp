// The cryptography calls of os.h through OpenSSL's libcrypto.
#include "platform/os.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

// Stretches the password with PBKDF2 over HMAC-SHA1 into size bytes at key, giving 1 when
// libcrypto reports success and 0 otherwise.
int OsDeriveKey(const void* password, uint32_t length, const uint8_t* salt, uint32_t saltSize,
                uint32_t iterations, uint8_t* key, uint32_t size) {
  return PKCS5_PBKDF2_HMAC_SHA1((const char*)password, (int)length, salt, (int)saltSize, (int)iterations,
                                (int)size, key) == 1;
}

OsCipher OsCipherStart(const uint8_t* key, uint32_t size) {
  // The key size picks the AES variant: 16 bytes give AES-128, 24 give AES-192 and 32 give
  // AES-256. Any other size leaves type null, so no context is made and null is returned.
  const EVP_CIPHER* type = size == 16 ? EVP_aes_128_ecb() : size == 24 ? EVP_aes_192_ecb()
                           : size == 32 ? EVP_aes_256_ecb() : nullptr;
  EVP_CIPHER_CTX* cipher = type ? EVP_CIPHER_CTX_new() : nullptr;
  if (!cipher) return nullptr;
  // With padding off, each 16-byte block is encrypted on its own and nothing is added. On failure
  // the context is freed here, so a null return leaves the caller nothing to release.
  if (EVP_EncryptInit_ex(cipher, type, nullptr, key, nullptr) != 1 || EVP_CIPHER_CTX_set_padding(cipher, 0) != 1) {
    EVP_CIPHER_CTX_free(cipher);
    return nullptr;
  }
  return cipher;
}

int OsEncryptBlocks(OsCipher cipher, const uint8_t* input, uint8_t* output, uint32_t count) {
  int written = 0;
  // Counts that are not a multiple of 16 are refused before any call, so 20 fails while 32 must
  // write exactly 32.
  return count % 16 == 0 &&
         EVP_EncryptUpdate((EVP_CIPHER_CTX*)cipher, output, &written, input, (int)count) == 1 &&
         written == (int)count;
}

// Frees the context, which clears the key schedule first.
void OsCipherEnd(OsCipher cipher) {
  EVP_CIPHER_CTX_free((EVP_CIPHER_CTX*)cipher);
}

OsMac OsMacStart(const uint8_t* key, uint32_t size) {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  EVP_MAC_free(hmac);  // the context keeps its own reference
  if (!mac) return nullptr;
  char digest[] = "SHA1";
  // HMAC's digest is named by string. A length of 0 lets OpenSSL take the length of the string.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(mac, key, size, params) != 1) {
    EVP_MAC_CTX_free(mac);
    return nullptr;
  }
  return mac;
}

int OsMacAdd(OsMac mac, const void* data, uint32_t count) {
  return EVP_MAC_update((EVP_MAC_CTX*)mac, (const unsigned char*)data, count) == 1;
}

int OsMacEnd(OsMac mac, uint8_t* digest) {
  size_t written = 0;
  // SHA-1 gives 20 bytes, so digest must hold 20. A null digest skips the final step, but the
  // context is freed either way.
  int done = digest && EVP_MAC_final((EVP_MAC_CTX*)mac, digest, &written, 20) == 1 && written == 20;
  EVP_MAC_CTX_free((EVP_MAC_CTX*)mac);
  return done;
}
