// One file of a folder source read and compressed for its archive entry.
#pragma once
#include <stdint.h>

#include <string>

#include "archive_sink.h"
#include "bytes.h"

// The strongest level, and the default: libdeflate's near-optimal parsing. 0 stores every file.
const int STRONGEST_LEVEL = 12;

// Files up to this size are compressed whole by libdeflate, which holds the file and its
// output in memory at once; larger ones go through zlib's streaming deflate straight into
// the self-extractor's file, which holds neither. At 64 MiB a file costs at most about
// 128 MiB per thread in the whole-buffer path; beyond it level 12's gain over zlib's
// level 9 (about 3%) is not worth memory that grows with the file.
const uint64_t WHOLE_FILE_LIMIT = uint64_t(64) << 20;

// What one thread compresses with; a level-12 compressor takes a few megabytes, so each
// thread makes its own once and keeps it. Its buffers are kept from file to file too (up
// to a few megabytes): memory freshly mapped for every file costs more than copying.
struct FilePacker {
  int level;
  struct libdeflate_compressor *compressor;  // made on first use
  Bytes content, output;
};

struct PackedFile {
  Bytes data;       // the deflated data, or the file's content when stored; may keep its
                    // capacity from the file before
  bool deflated;
  uint32_t crc;
  uint64_t size;    // of the content
  std::string error;  // why the file could not be packed; empty when it was
};

void StartPacker(FilePacker &packer, int level);
void EndPacker(FilePacker &packer);

// Reads path (of listedSize bytes when it was listed) and compresses it at the packer's
// level: deflated when that is smaller, else stored. On failure packed.error says why.
void PackFile(FilePacker &packer, const std::string &path, uint64_t listedSize, PackedFile &packed);
// The same for a file of any size, its data written straight into sink at its position
// (zlib's deflate at level, at most 9; stored at 0); packed.data stays empty. False with
// packed.error when the file cannot be read; the sink keeps its own failures.
bool PackFileInto(int level, const std::string &path, uint64_t listedSize, ArchiveSink &sink, PackedFile &packed);
