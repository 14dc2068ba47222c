#include "case_fold.h"

namespace {

struct CaseRange {
  uint16_t first, last;
  uint8_t step;  // 2: only every other character from first on (capital, small, capital, ...)
  int32_t delta;
};

const CaseRange CASE_RANGES[] = {
#include "case_fold_table.inc"
};

// The character at p (valid UTF-8) and its length in bytes.
uint32_t Decode(const unsigned char *p, size_t &length) {
  if (p[0] < 0x80) return length = 1, p[0];
  if (p[0] < 0xE0) return length = 2, uint32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
  if (p[0] < 0xF0) return length = 3, uint32_t(p[0] & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  return length = 4,
         uint32_t(p[0] & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

void Encode(uint32_t c, std::string &out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

uint32_t CaseKey(uint32_t c) {
  // The ranges are in order of their first character and do not overlap.
  size_t low = 0, high = sizeof CASE_RANGES / sizeof CASE_RANGES[0];
  while (low < high) {
    size_t middle = (low + high) / 2;
    const CaseRange &r = CASE_RANGES[middle];
    if (c < r.first) {
      high = middle;
    } else if (c > r.last) {
      low = middle + 1;
    } else {
      return (c - r.first) % r.step == 0 ? uint32_t(int32_t(c) + r.delta) : c;
    }
  }
  return c;
}

std::string CaseKeyOfName(const std::string &name, bool utf8) {
  std::string key;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name.data());
  const unsigned char *end = p + name.size();
  while (p < end) {
    size_t length = 1;
    uint32_t c = utf8 ? Decode(p, length) : *p;
    if (utf8 || c < 0x80) Encode(CaseKey(c), key);
    else key += char(c);  // an ANSI byte of unknown case stays as it is
    p += length;
  }
  return key;
}
