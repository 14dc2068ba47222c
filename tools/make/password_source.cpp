/*
 * Takes the password from exactly one of three sources and checks the --encrypt method against it.
 * ReadPasswordFile keeps only a file's first line and zeroes the read buffer once the line is
 * copied out.
 */
#include "password_source.h"

#include <stdlib.h>

#include <algorithm>

#include "bytes.h"

namespace {

// What the self-extractor's password box keeps (WM_GETTEXT into 255 bytes).
const size_t TYPED_LIMIT = 254;

void Wipe(Bytes &bytes) {
  // The volatile pointer keeps the zeroing stores from being dropped as dead writes to a buffer
  // that is about to be freed.
  volatile uint8_t *p = bytes.data();
  for (size_t i = 0; i < bytes.size(); i++) p[i] = 0;
}

bool ReadPasswordFile(const std::string &path, std::string &password, std::string &error) {
  Bytes file;
  if (!ReadWholeFile(path, file, error)) {
    error = "--password-file: " + error;
    return false;
  }
  // The first line, without its line end.
  auto end = std::find(file.begin(), file.end(), '\n');
  // The begin check keeps end[-1] in range. "abc\r\n" gives "abc", and so does a file holding
  // "abc\r" with no line end.
  if (end != file.begin() && end[-1] == '\r') end--;
  password.assign(file.begin(), end);
  Wipe(file);
  if (password.empty()) {
    error = "--password-file: " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

}  // namespace

bool TakePassword(MakeSettings &s, std::string &error) {
  // Each option given counts as 1 when the bools are added, so any two together are refused rather
  // than one silently winning.
  if (!s.password.empty() + !s.passwordFile.empty() + !s.passwordEnv.empty() > 1) {
    error = "give the password once: with --password, --password-file or --password-env";
    return false;
  }
  if (!s.passwordFile.empty() && !ReadPasswordFile(s.passwordFile, s.password, error)) return false;
  if (!s.passwordEnv.empty()) {
    const char *value = getenv(s.passwordEnv.c_str());
    if (!value || !*value) {
      error = "--password-env: the environment variable " + s.passwordEnv + " is not set or empty";
      return false;
    }
    s.password = value;
  }
  // 0 stands for no encryption, and it is what is left when --encrypt is absent.
  s.aesStrength = 0;
  if (s.encrypt.empty()) return true;
  const char *const METHODS[] = {"aes128", "aes192", "aes256"};
  // aes128 gives 1, aes192 gives 2 and aes256 gives 3; any other text leaves 0 and is refused
  // below.
  for (unsigned i = 0; i < 3; i++)
    if (s.encrypt == METHODS[i]) s.aesStrength = i + 1;
  if (!s.aesStrength) {
    error = "--encrypt takes aes128, aes192 or aes256, not \"" + s.encrypt + "\"";
    return false;
  }
  // A password from --password is still accepted without --encrypt, where it only checks entries.
  if (s.passwordFile.empty() && s.passwordEnv.empty()) {
    error = "--encrypt needs the password from --password-file FILE or --password-env NAME: a command line "
            "is visible to every user of the machine";
    return false;
  }
  // A character beyond ASCII would be read in each end user's ANSI code page, by the
  // self-extractor as by 7-Zip: the same password would open the file on some systems only.
  bool typeable = std::all_of(s.password.begin(), s.password.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  // Only 0x20 to 0x7E pass: a tab fails, and so does every byte of a UTF-8 sequence, which is
  // negative when char is signed.
  if (!typeable || s.password.size() > TYPED_LIMIT) {
    error = "the password for --encrypt must be at most " + std::to_string(TYPED_LIMIT) +
            " printable ASCII characters (letters, digits, blanks, punctuation), as the end user types it into "
            "the self-extractor's password box on any system";
    return false;
  }
  return true;
}
