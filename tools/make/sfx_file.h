// The parts of a self-extractor file that the builder writes around the archive.
#pragma once
#include <stdint.h>

#include <string>

#include "archive_sink.h"
#include "bytes.h"
#include "pe_image.h"
#include "settings.h"

// Five NUL-terminated strings: folder, one the stub skips, message, title, info; false
// when they would not fit the stub's room for them.
bool BuildOptionsBlock(const MakeSettings &s, Bytes &block, std::string &error);
// Where the parts of a self-extractor lie and what its header says of them.
struct PayloadFacts {
  uint32_t optionsOffset;    // the payload's start: the options block, then the archive
  uint32_t coveredLength;    // the end of the options block, where the archive starts
  uint64_t endRecordOffset;  // 0: not checked (a spanned set's first disk)
  uint64_t totalSize;        // the entries' sizes added up
  uint32_t flags, extensions;
  std::string layout;        // "section", "overlay", or empty for the size to decide
};

// Writes the header's fields at h (the marker stays as the stub has it); values above
// 4 GiB set SFXX_LARGE and go in the fields' upper halves.
void FillHeader(uint8_t *h, const PayloadFacts &p, uint32_t entryPoint);
// One self-extractor held in memory: the payload in its section, padded to the file
// alignment, or after the image, as it is; the header, the CRC and the checksum.
bool FinishSingleFile(const StubImage &stub, Bytes &file, const PayloadFacts &p, std::string &error);
// The same for one whose archive went through sink after head (the file's first
// coveredLength bytes, as written): a section's padding is written, and head, finished, over
// its first copy.
bool FinishStreamedFile(const StubImage &stub, Bytes head, ArchiveSink &sink, const PayloadFacts &p,
                        std::string &error);

// Payloads above this go after the image unless --layout says otherwise. A 32-bit
// process must find room for the whole image in 2 GiB of address space, among the system's
// libraries, and a mapped section is charged to the system's commit: a payload that is
// never mapped needs neither, whatever its size.
const uint64_t OVERLAY_THRESHOLD = 256ull << 20;
