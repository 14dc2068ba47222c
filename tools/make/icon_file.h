// An icon file (.ico) given to brivel-make --icon: its images, checked before they go
// into the finished file, where a damaged icon would only show as a blank one.
#pragma once
#include <string>
#include <vector>

#include "bytes.h"

struct IconImage {
  // The first 12 bytes of its ICONDIRENTRY: width, height, colours, reserved, planes,
  // bit count, byte count; an icon group entry is these and an id.
  uint8_t entry[12];
  Bytes data;  // a PNG, or a DIB starting with its BITMAPINFOHEADER
};

// Reads the icon at path; false with a message naming the file and what is wrong.
bool ReadIconFile(const std::string &path, std::vector<IconImage> &images, std::string &error);
