/*
 * Reads and writes WinZip AES entries. AesField walks an extra field to find the 0x9901 block,
 * which AesHeaderSize and AesEntryFault then read. EncryptAesEntry builds a new entry in this
 * order: a random salt, keys derived from the password and salt, the two-byte verifier, the data
 * XORed with a counter keystream in 64 KiB steps, an HMAC over that ciphertext, and finally the
 * extra field and the rewritten fields.
 */
#include "aes_entry.h"

#include <algorithm>

#include "platform/os.h"
#include "unzip/aes.h"

namespace {

const uint16_t AE_2 = 2;
const size_t DIGEST_SIZE = 20;
const size_t STREAM_BLOCK = 65536;  // keystream made per call

// The body of the first 0x9901 block, nullptr when there is none or it is not 7 bytes.
const uint8_t *AesField(const uint8_t *p, size_t n) {
  // A block needs 4 bytes of ID and size, and its declared size must fit in what is left. For
  // example, with n = 11 and a block at 0 declaring 7, the test 7 <= 11 - 0 - 4 passes and the
  // block is read. A block that runs past the end stops the walk.
  for (size_t at = 0; n - at >= 4 && Get16(p + at + 2) <= n - at - 4; at += 4 + Get16(p + at + 2))
    if (Get16(p + at) == AES_EXTRA_ID) return Get16(p + at + 2) == AES_EXTRA_SIZE ? p + at + 4 : nullptr;
  return nullptr;
}

// The writes go through a volatile pointer so that wiping the keys cannot be left out as unused
// stores.
void Wipe(uint8_t *bytes, size_t count) {
  volatile uint8_t *p = bytes;
  while (count--) *p++ = 0;
}

}  // namespace

uint32_t AesHeaderSize(const uint8_t *extra, size_t length) {
  const uint8_t *field = AesField(extra, length);
  // Byte 4 is the strength; the header is half the key size as salt, plus the verifier.
  return field && field[4] >= 1 && field[4] <= 3 ? AesKeySize(field[4]) / 2 + AES_VERIFIER_SIZE : 0;
}

std::string AesEntryFault(const ZipEntryHeaders &h) {
  const uint8_t *local = AesField(h.localExtra, h.localExtraLength);
  const uint8_t *central = AesField(h.centralExtra, h.centralExtraLength);
  if (!local || !central)
    return std::string("AES-encrypted (method 99), but its ") + (local ? "central record" : "local header") +
           " has no AES extra field (0x9901) of 7 bytes";
  // Comparing all 7 bytes makes the version, vendor, strength and inner method of the two headers
  // agree.
  for (int i = 0; i < AES_EXTRA_SIZE; i++)
    if (local[i] != central[i]) return "its local header and its central record disagree on the AES extra field";
  // The body holds the version at 0–1, the vendor "AE" at 2–3, the strength at 4 and the inner
  // method at 5–6.
  unsigned version = Get16(local), strength = local[4], method = Get16(local + 5);
  if (version != 1 && version != 2) return "AES-encrypted in version " + std::to_string(version) + ", not AE-1 or AE-2";
  if (local[2] != 'A' || local[3] != 'E' || strength < 1 || strength > 3)
    return "AES-encrypted with a vendor or strength the self-extractor does not know";
  if (method != 0 && method != 8)
    return "AES-encrypted, with compression method " + std::to_string(method) +
           " inside; only stored (0) and deflated (8) entries can be extracted";
  if (!(h.central.flags & 1)) return "AES-encrypted (method 99), but its encryption flag (bit 0) is clear";
  uint64_t overhead = AesKeySize(strength) / 2 + AES_VERIFIER_SIZE + AES_CODE_SIZE;
  uint64_t packed = h.central.compressedSize;
  // A stored entry must be exactly its size plus the overhead; a deflated one need only hold the
  // overhead.
  if (packed < overhead || (method == 0 && packed != h.central.size + overhead))
    return "AES-encrypted, but its compressed size " + std::to_string(packed) + " cannot hold " +
           (method == 0 ? "its size " + std::to_string(h.central.size) + " and " : std::string()) + "the " +
           std::to_string(overhead) + " bytes of salt, verifier and authentication code";
  return std::string();
}

bool EncryptAesEntry(const Bytes &data, const std::string &password, unsigned strength, ZipEntryFields &f, Bytes &out,
                     Bytes &extra, std::string &error) {
  uint32_t size = AesKeySize(strength), salt = size / 2, header = salt + AES_VERIFIER_SIZE;
  // This keeps the whole output within the 32-bit compressed size written at the end.
  if (data.size() > 0xFFFFFFFFu - header - AES_CODE_SIZE) {
    error = "an encrypted entry would be 4 GiB or larger, which ZIP without ZIP64 cannot hold";
    return false;
  }
  // The output is laid out as salt, verifier, encrypted body and authentication code, all
  // zero-filled first.
  out.assign(header + data.size() + AES_CODE_SIZE, 0);
  uint8_t keys[AES_KEYS_LIMIT];
  // The salt is written into out first, because key derivation reads it from there.
  if (!OsRandom(out.data(), salt) || !AesDeriveKeys(password.data(), uint32_t(password.size()), out.data(), strength, keys)) {
    error = "the system gives no random salt or cannot derive the AES keys";
    return false;
  }
  // The verifier is the two bytes that follow the encryption key and the HMAC key.
  out[salt] = keys[2 * size];
  out[salt + 1] = keys[2 * size + 1];
  OsCipher cipher = OsCipherStart(keys, size);
  OsMac mac = OsMacStart(keys + size, size);
  // The key bytes are wiped once the cipher and MAC hold them, including on the failure paths
  // below.
  Wipe(keys, sizeof keys);

  uint8_t *body = out.data() + header;
  uint64_t counter = 1;
  uint8_t stream[STREAM_BLOCK];
  bool ok = cipher && mac;
  for (size_t at = 0; ok && at < data.size(); at += STREAM_BLOCK) {
    size_t n = std::min(STREAM_BLOCK, data.size() - at);
    // The length is rounded up to a multiple of 16: n = 5 asks for 16 bytes, while 65536 stays
    // 65536. This never exceeds stream, because STREAM_BLOCK is a multiple of 16.
    ok = AesKeystream(cipher, &counter, stream, uint32_t((n + 15) & ~size_t(15))) != 0;
    for (size_t i = 0; ok && i < n; i++) body[at + i] = data[at + i] ^ stream[i];
  }
  uint8_t digest[DIGEST_SIZE];
  // The HMAC covers only the encrypted body, not the salt or the verifier.
  ok = ok && OsMacAdd(mac, body, uint32_t(data.size()));
  // The MAC is ended even after a failure, with no digest, and its result is combined with ok.
  ok = OsMacEnd(mac, ok ? digest : nullptr) && ok;
  OsCipherEnd(cipher);
  if (!ok) {
    error = "the system's AES or HMAC-SHA1 failed";
    return false;
  }
  // Only the first AES_CODE_SIZE bytes of the 20-byte digest are kept.
  std::copy(digest, digest + AES_CODE_SIZE, body + data.size());

  extra.clear();
  Append16(extra, AES_EXTRA_ID);
  Append16(extra, AES_EXTRA_SIZE);
  Append16(extra, AE_2);
  extra.push_back('A');
  extra.push_back('E');
  extra.push_back(uint8_t(strength));
  // The original method goes into the field before f.method is overwritten with 99.
  Append16(extra, f.method);
  f.method = AES_METHOD;
  f.flags |= 1;
  f.crc = 0;
  f.compressedSize = uint32_t(out.size());
  return true;
}
