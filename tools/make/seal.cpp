// Without SFXF_CRC_SKIPS_HEADERS the CRC covers the PE CheckSum field, and the CheckSum
// covers the crc field, so neither can simply be computed after the other. Eight bytes
// of the DOS header's reserved words (e_res2, which nothing reads) break the circle:
// they hold a value x and its complement ~x. Each 16-bit word of x plus the matching word
// of ~x is 0xFFFF, which is zero in one's complement, so the CheckSum does not depend on
// x. The CRC does, linearly over GF(2): x is chosen by solving 32 linear equations so
// that the CRC comes back to the value already stored in the crc field.
//
// Steps: x = 0, crc field = CRC of the file as it stands; CheckSum computed and stored,
// which changes the CRC; x solved to cancel that change. Both hold, and the same input
// always gives the same bytes.
//
// With the flag set the CRC starts after the PE headers, so the CheckSum is outside it:
// CRC first, then CheckSum, and e_res2 stays as the stub has it.
#include "seal.h"

#include <string.h>
#include <zlib.h>

#include "stub/sfx_header.h"

namespace {

const uint32_t COMPENSATION = 0x28;  // e_res2 in the DOS header: 20 reserved bytes

uint32_t CrcStart(const Bytes &file, bool crcSkipsHeaders) {
  if (!crcSkipsHeaders) return 0;
  uint32_t pe = Get32(&file[PE_HEADER_POINTER]);
  return pe + PeHeadersSize(Get16(&file[pe + PE_OPTIONAL_MAGIC]));
}

// Offset of the first marker in 0..coveredLength, as the stub's search finds it.
size_t FirstMarker(const Bytes &file, uint32_t coveredLength) {
  static const uint8_t marker[8] = SFX_MARKER_BYTES;
  for (size_t at = 0; at + sizeof marker <= coveredLength; at++)
    if (memcmp(&file[at], marker, sizeof marker) == 0) return at;
  return size_t(-1);
}

// Solves m * x = target over GF(2); column i of m is the CRC change made by bit i of x.
bool SolveBits(const uint32_t column[32], uint32_t target, uint32_t &x) {
  uint32_t row[32];  // row r: bit c = m[r][c]; bit 32 kept separately
  uint32_t rhs[32];
  for (int r = 0; r < 32; r++) {
    row[r] = 0;
    for (int c = 0; c < 32; c++)
      if (column[c] >> r & 1) row[r] |= 1u << c;
    rhs[r] = target >> r & 1;
  }
  for (int c = 0; c < 32; c++) {
    int pivot = c;
    while (pivot < 32 && !(row[pivot] >> c & 1)) pivot++;
    if (pivot == 32) return false;
    uint32_t t = row[c];
    row[c] = row[pivot];
    row[pivot] = t;
    t = rhs[c];
    rhs[c] = rhs[pivot];
    rhs[pivot] = t;
    for (int r = 0; r < 32; r++) {
      if (r != c && (row[r] >> c & 1)) {
        row[r] ^= row[c];
        rhs[r] ^= rhs[c];
      }
    }
  }
  x = 0;
  for (int c = 0; c < 32; c++) x |= rhs[c] << c;
  return true;
}

void XorCompensation(Bytes &file, uint32_t x) {
  for (int i = 0; i < 4; i++) {
    file[COMPENSATION + i] ^= uint8_t(x >> (8 * i));
    file[COMPENSATION + 4 + i] ^= uint8_t(x >> (8 * i));
  }
}

}  // namespace

uint32_t CoveredCrc(const Bytes &file, uint32_t coveredLength, bool crcSkipsHeaders) {
  size_t header = FirstMarker(file, coveredLength);
  uint32_t start = CrcStart(file, crcSkipsHeaders);
  if (header == size_t(-1) || start > coveredLength) return 0;
  Bytes block(file.begin(), file.begin() + coveredLength);
  if (header + 12 <= coveredLength) memset(&block[header + 8], 0, 4);
  return uint32_t(crc32(0, block.data() + start, coveredLength - start));
}

bool SealImage(const StubImage &stub, Bytes &file, uint32_t coveredLength, bool crcSkipsHeaders, const FileTail &tail,
               std::string &error) {
  uint8_t *crcField = &file[stub.headerOffset + offsetof(SfxHeader, crc)];
  uint8_t *checksumField = &file[stub.peOffset + PE_CHECKSUM];
  if (FirstMarker(file, coveredLength) != stub.headerOffset) {
    error = "internal error: the Brivel header marker occurs before the header";
    return false;
  }
  Put32(checksumField, 0);
  uint32_t crc;
  if (crcSkipsHeaders) {
    crc = CoveredCrc(file, coveredLength, true);
    Put32(crcField, crc);
    Put32(checksumField, PeChecksum(file, stub.peOffset, tail));
  } else {
    memset(&file[COMPENSATION], 0, 4);
    memset(&file[COMPENSATION + 4], 0xFF, 4);
    crc = CoveredCrc(file, coveredLength, false);
    if (crc == 0) crc = 0xFFFFFFFF;  // 0 would switch the check off; any value can be reached
    Put32(crcField, crc);
    Put32(checksumField, PeChecksum(file, stub.peOffset, tail));
    uint32_t now = CoveredCrc(file, coveredLength, false);
    uint32_t column[32];
    for (int i = 0; i < 32; i++) {
      XorCompensation(file, 1u << i);
      column[i] = CoveredCrc(file, coveredLength, false) ^ now;
      XorCompensation(file, 1u << i);
    }
    uint32_t x;
    if (!SolveBits(column, now ^ crc, x)) {
      error = "internal error: the CRC compensation has no solution";
      return false;
    }
    XorCompensation(file, x);
  }
  // Both values are checked again the way the stub and Windows compute them.
  if (CoveredCrc(file, coveredLength, crcSkipsHeaders) != crc || Get32(crcField) != crc ||
      PeChecksum(file, stub.peOffset, tail) != Get32(checksumField) ||
      FirstMarker(file, coveredLength) != stub.headerOffset) {
    error = "internal error: the finished file does not pass its own CRC and checksum";
    return false;
  }
  return true;
}
