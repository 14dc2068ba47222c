// The parts of a self-extractor file that the builder writes around the archive.
#pragma once
#include <stdint.h>

#include <string>

#include "bytes.h"
#include "pe_image.h"
#include "settings.h"

// Five NUL-terminated strings: folder, one the stub skips, message, title, info; false
// when they would not fit the stub's room for them.
bool BuildOptionsBlock(const MakeSettings &s, Bytes &block, std::string &error);
// Writes the header's fields at h (the marker stays as the stub has it).
void FillHeader(uint8_t *h, uint32_t coveredLength, uint32_t optionsOffset, uint32_t endRecordOffset,
                uint32_t totalSize, uint32_t flags, uint32_t extensions, uint32_t entryPoint);
// One self-extractor: the payload section padded to the file alignment, the header, the
// CRC and the checksum.
bool FinishSingleFile(const StubImage &stub, Bytes &file, uint32_t optionsOffset, uint32_t coveredLength,
                      uint32_t endRecordOffset, uint32_t totalSize, uint32_t flags, uint32_t extensions,
                      const std::string &layout, std::string &error);

// Payloads above this go after the image unless --layout says otherwise. A 32-bit
// process must find room for the whole image in 2 GiB of address space, among the system's
// libraries, and a mapped section is charged to the system's commit: a payload that is
// never mapped needs neither, whatever its size.
const uint64_t OVERLAY_THRESHOLD = 256ull << 20;
