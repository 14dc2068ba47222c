// The checks that refuse a self-extractor damaged in transfer, truncated or altered.
#include "unzip/crc.h"
#include "platform/little_endian.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "unzip/context.h"
#include "unzip/directory.h"

// Finds the first copy of the marker in the block; -1 when there is none.
static int32_t FindMarker(const uint8_t* block, uint32_t length, const uint8_t* marker) {
  for (uint32_t i = 0; i + 8 <= length; i++) {
    if (block[i] != marker[0]) continue;
    uint32_t k = 1;
    while (k < 8 && block[i + k] == marker[k]) k++;
    if (k == 8) return (int32_t)i;
  }
  return -1;
}

// Reads the covered part into block: 1 when its CRC, taken with the crc field as zero,
// is the expected one.
static int CoveredPartIsSound(uint8_t* block, uint32_t length, uint32_t expected) {
  const SfxHeader& header = Sfx();
  if (OsSeek(ctx.archive, 0, OS_SEEK_SET) != 0 ||
      OsRead(ctx.archive, block, length) != (int32_t)length)
    return 0;
  int32_t at = FindMarker(block, length, header.marker);
  if (at < 0 || (uint32_t)at + 12 > length) return 0;
  for (int i = 8; i < 12; i++) block[at + i] = 0;  // the file's own crc field
  uint32_t start = 0;
  if (header.flags & SFXF_CRC_SKIPS_HEADERS) {
    if (length < PE_HEADER_POINTER + 4) return 0;
    uint32_t headers = Get32(block + PE_HEADER_POINTER);
    // A header offset that points past the covered part cannot be a sound file.
    if (headers > length || length - headers < PE_HEADERS_SIZE) return 0;
    uint32_t size = PeHeadersSize(Get16(block + headers + PE_OPTIONAL_MAGIC));
    if (length - headers < size) return 0;
    start = headers + size;
  }
  return CrcOfBlock(block + start, length - start) == expected;
}

void CheckStubCrc(uint32_t length, uint32_t expected) {
  if (length == 0) HeaderCorrupt();
  uint8_t* block = (uint8_t*)OsAlloc(length);
  if (!block) HeaderCorrupt();
  int sound = CoveredPartIsSound(block, length, expected);
  // Released before a refusal: HeaderCorrupt unwinds past this frame.
  OsFree(block);
  if (!sound) HeaderCorrupt();
}

void CheckEndRecord() {
  const SfxHeader& header = Sfx();
  int64_t offset = header.endRecordOffset;
  if (header.extensions & SFXX_LARGE) offset |= (int64_t)header.endRecordHigh << 32;
  LocateDirectory(offset);
}

int CheckEntryPoint() {
  uint8_t headers[PE_HEADERS_SIZE];
  OsFile file = OsOpenRead(ctx.selfPath, OS_SHARE_DENY_NONE);
  if (file == OS_FILE_ERROR) return 0;
  int same = 0;
  if (OsRead(file, headers, 64) == 64) {
    uint32_t offset = Get32(headers + PE_HEADER_POINTER);
    if (OsSeek(file, offset, OS_SEEK_SET) == offset &&
        OsRead(file, headers, PE_HEADERS_SIZE) == PE_HEADERS_SIZE)
      same = Get32(headers + PE_ENTRY_POINT) == Sfx().entryPoint;
  }
  OsClose(file);
  return same;
}
