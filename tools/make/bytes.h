// Byte buffers and little-endian fields, shared by the builder's files (the fields are
// read as the engine reads them).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/little_endian.h"

using Bytes = std::vector<uint8_t>;

// Bytes read where they lie (a buffer, a file mapped into memory), never copied.
struct ByteView {
  const uint8_t *data;
  uint64_t size;
};
inline ByteView ViewOf(const Bytes &b) { return ByteView{b.data(), b.size()}; }

inline void Put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void Append16(Bytes &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Append32(Bytes &b, uint32_t v) {
  Append16(b, v & 0xFFFF);
  Append16(b, v >> 16);
}
inline void Append64(Bytes &b, uint64_t v) {
  Append32(b, uint32_t(v));
  Append32(b, uint32_t(v >> 32));
}
inline void AppendRaw(Bytes &b, const void *p, size_t n) {
  const uint8_t *s = static_cast<const uint8_t *>(p);
  b.insert(b.end(), s, s + n);
}
inline uint64_t AlignUp(uint64_t v, uint64_t alignment) { return (v + alignment - 1) & ~(alignment - 1); }

// Reads a whole file; false with the reason in error.
bool ReadWholeFile(const std::string &path, Bytes &data, std::string &error);
