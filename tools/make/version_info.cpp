// Every block of a VS_VERSIONINFO has the same shape: wLength (the block with its
// children, without the padding after it), wValueLength (characters with the NUL for a
// text value, bytes for a binary one), wType (1 text, 0 binary), the key in UTF-16 with
// its NUL, padding to 32 bits, the value, padding, the children.
#include "version_info.h"

namespace {

const uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
const uint32_t FIXED_STRUCTURE_VERSION = 0x00010000;
const uint32_t FIXED_FLAGS_MASK = 0x3F;          // VS_FFI_FILEFLAGSMASK
const uint32_t FIXED_OS = 0x00040004;            // VOS_NT_WINDOWS32
const uint32_t FIXED_TYPE = 1;                   // VFT_APP
const uint16_t LANGUAGE = 0x0409, CODE_PAGE = 1200;  // U.S. English, UTF-16
const char TABLE_KEY[] = "040904B0";             // the two above in hexadecimal

// Values are checked as UTF-8 when the command line is read.
std::vector<uint16_t> Utf16(const std::string &text) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < text.size();) {
    uint8_t b = uint8_t(text[i]);
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t c = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
    for (int k = 1; k <= more && i + k < text.size(); k++) c = c << 6 | (uint8_t(text[i + k]) & 0x3F);
    i += 1 + more;
    if (c >= 0x10000) {
      units.push_back(uint16_t(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(uint16_t(c));
    }
  }
  return units;
}

void PadTo32Bits(Bytes &b) {
  while (b.size() % 4) b.push_back(0);
}

void AppendUnits(Bytes &b, const std::vector<uint16_t> &units) {
  for (uint16_t u : units) Append16(b, u);
  Append16(b, 0);
}

// Starts a block at the next 32-bit boundary and writes its header and key; the value
// follows. Returns where the block starts, for EndBlock.
size_t StartBlock(Bytes &b, const char *key, uint32_t valueLength, bool text) {
  PadTo32Bits(b);
  size_t start = b.size();
  Append16(b, 0);
  Append16(b, valueLength);
  Append16(b, text ? 1 : 0);
  AppendUnits(b, Utf16(key));
  PadTo32Bits(b);
  return start;
}

void EndBlock(Bytes &b, size_t start) { Put16(&b[start], uint32_t(b.size() - start)); }

}  // namespace

bool ParseVersionNumbers(const std::string &text, uint32_t &high, uint32_t &low) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, at = 0;
  while (count < 4) {
    size_t digits = 0;
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      value = value * 10 + uint32_t(text[at++] - '0');
      digits++;
    }
    if (digits == 0 || value > 0xFFFF) return false;
    parts[count++] = value;
    if (at == text.size()) break;
    if (text[at++] != '.') return false;
  }
  if (at != text.size()) return false;
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
  return true;
}

Bytes BuildVersionInfo(const std::vector<std::pair<std::string, std::string>> &strings) {
  uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
  for (const auto &s : strings) {
    if (s.first == "FileVersion" && !ParseVersionNumbers(s.second, fileHigh, fileLow)) fileHigh = fileLow = 0;
    if (s.first == "ProductVersion" && !ParseVersionNumbers(s.second, productHigh, productLow))
      productHigh = productLow = 0;
  }
  Bytes b;
  size_t root = StartBlock(b, "VS_VERSION_INFO", 52, false);
  for (uint32_t field : {FIXED_SIGNATURE, FIXED_STRUCTURE_VERSION, fileHigh, fileLow, productHigh, productLow,
                         FIXED_FLAGS_MASK, 0u, FIXED_OS, FIXED_TYPE, 0u, 0u, 0u})
    Append32(b, field);

  size_t fileInfo = StartBlock(b, "StringFileInfo", 0, true);
  size_t table = StartBlock(b, TABLE_KEY, 0, true);
  for (const auto &s : strings) {
    std::vector<uint16_t> value = Utf16(s.second);
    size_t entry = StartBlock(b, s.first.c_str(), uint32_t(value.size() + 1), true);
    AppendUnits(b, value);
    EndBlock(b, entry);
  }
  EndBlock(b, table);
  EndBlock(b, fileInfo);

  size_t varInfo = StartBlock(b, "VarFileInfo", 0, true);
  size_t translation = StartBlock(b, "Translation", 4, false);
  Append16(b, LANGUAGE);
  Append16(b, CODE_PAGE);
  EndBlock(b, translation);
  EndBlock(b, varInfo);
  EndBlock(b, root);
  return b;
}
