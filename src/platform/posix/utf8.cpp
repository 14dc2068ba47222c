#include "platform/utf8.h"

uint32_t Utf16Length(const char* text, int* valid) {
  uint32_t units = 0;
  int ok = 1;
  const uint8_t* p = (const uint8_t*)text;
  while (*p) {
    uint32_t c = *p++;
    units++;
    if (c < 0x80) continue;
    // The lead byte tells how many bytes follow and the least value they may encode;
    // C0 and C1 could only start overlong forms.
    int more;
    uint32_t least;
    if (c >= 0xC2 && c < 0xE0) {
      more = 1, least = 0x80, c &= 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
      more = 2, least = 0x800, c &= 0x0F;
    } else if (c >= 0xF0 && c < 0xF5) {
      more = 3, least = 0x10000, c &= 0x07;
    } else {
      ok = 0;
      continue;
    }
    const uint8_t* q = p;
    for (; more && (*q & 0xC0) == 0x80; more--) c = c << 6 | (*q++ & 0x3F);
    if (more || c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      ok = 0;
      continue;
    }
    p = q;
    if (c >= 0x10000) units++;
  }
  if (valid) *valid = ok;
  return units;
}
