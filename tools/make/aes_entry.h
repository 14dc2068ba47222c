// brivel-make's side of WinZip's AES entries (AE-1 and AE-2, method 99): the checks of an
// archive's AES entries by their headers, and the encryption of a folder's files.
#pragma once
#include "zip_source.h"

// What is wrong with an AES entry by its headers alone, "" when nothing: a 0x9901 field
// missing from either header or differing between them, a version, vendor or strength
// the self-extractor does not know, a method inside other than stored or deflated, or a
// compressed size that cannot hold the salt, the verifier and the authentication code
// (a stored entry's must be its size and exactly those).
std::string AesEntryFault(const ZipEntryHeaders &entry);

// The salt and the password verifier in front of an AES entry's encrypted data, in bytes,
// by the 0x9901 field in the extra field extra (0 when it has none).
uint32_t AesHeaderSize(const uint8_t *extra, size_t length);

// Encrypts data (the entry's data as stored or deflated, its method in f) as an AE-2 entry
// of strength 1, 2 or 3 (AES-128, -192, -256): a fresh random salt, the password verifier,
// the data encrypted and the authentication code go into out, the 0x9901 field for both
// headers into extra. f gets method 99, the encryption flag, CRC 0 (AE-2 keeps none) and
// the new compressed size.
bool EncryptAesEntry(const Bytes &data, const std::string &password, unsigned strength, ZipEntryFields &f, Bytes &out,
                     Bytes &extra, std::string &error);
