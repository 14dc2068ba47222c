// An icon file is an ICONDIR (reserved 0, type 1, image count) followed by one 16-byte
// ICONDIRENTRY per image: width, height, colours, reserved, planes, bit count, the
// image's size and its offset in the file.
#include "icon_file.h"

#include <string.h>

namespace {

const size_t ICON_FILE_LIMIT = 16u << 20;  // far beyond any icon; keeps every offset in 32 bits
const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const uint32_t BITMAPINFOHEADER_SIZE = 40;

bool IsPng(const uint8_t *p, uint32_t size) { return size >= 8 && memcmp(p, PNG_SIGNATURE, 8) == 0; }
bool IsDib(const uint8_t *p, uint32_t size) {
  return size >= BITMAPINFOHEADER_SIZE && Get32(p) == BITMAPINFOHEADER_SIZE;
}

}  // namespace

bool ReadIconFile(const std::string &path, std::vector<IconImage> &images, std::string &error) {
  Bytes file;
  if (!ReadWholeFile(path, file, error)) {
    error = "--icon: " + error;
    return false;
  }
  const std::string what = "icon " + path;
  if (file.size() > ICON_FILE_LIMIT) {
    error = what + " is too large for an icon (" + std::to_string(file.size()) + " bytes)";
    return false;
  }
  if (file.size() < 6 || Get16(&file[0]) != 0 || Get16(&file[2]) != 1) {
    error = what + " is not an icon file (it does not start with an icon directory: reserved 0, type 1)";
    return false;
  }
  uint32_t count = Get16(&file[4]);
  uint32_t directoryEnd = 6 + 16 * count;
  if (count == 0) {
    error = what + " holds no images";
    return false;
  }
  if (directoryEnd > file.size()) {
    error = what + " is cut short: its directory names " + std::to_string(count) + " images";
    return false;
  }
  images.clear();
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *e = &file[6 + 16 * i];
    uint32_t size = Get32(e + 8), offset = Get32(e + 12);
    const std::string image = "image " + std::to_string(i + 1) + " of " + what;
    if (size == 0) {
      error = image + " is empty";
      return false;
    }
    if (offset < directoryEnd || offset > file.size() || size > file.size() - offset) {
      error = image + " lies outside the file (" + std::to_string(size) + " bytes at " + std::to_string(offset) +
              " in a file of " + std::to_string(file.size()) + "): it is damaged or cut short";
      return false;
    }
    const uint8_t *data = &file[offset];
    if (!IsPng(data, size) && !IsDib(data, size)) {
      error = image + " is neither a PNG nor a bitmap (a DIB with a BITMAPINFOHEADER)";
      return false;
    }
    IconImage icon;
    memcpy(icon.entry, e, sizeof icon.entry);
    icon.data.assign(data, data + size);
    images.push_back(icon);
  }
  return true;
}
