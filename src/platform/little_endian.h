// Little-endian fields, as ZIP records and PE headers store them: read byte by byte, so
// any alignment and any host will do.
#pragma once
#include <stdint.h>

inline uint16_t Get16(const uint8_t* p) {
  return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t Get32(const uint8_t* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
