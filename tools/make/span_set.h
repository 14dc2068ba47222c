// Spanned sets: one archive cut into parts for numbered removable disks. The self-extractor
// reads the parts as one stream, starting with the spanning signature; a disk may end
// anywhere inside an entry's data, never inside a record, a name, an encryption header or
// a data descriptor (those are read whole from one disk).
#pragma once
#include "bytes.h"

// "1440K", "1M", "65536": a size in bytes; false with a message for anything else.
bool ParseSpanSize(const std::string &text, uint64_t &size, std::string &error);

struct DiskSet {
  Bytes firstExe;            // disk 1's self-extractor: stub, options and, for .EXE disks,
                             // the archive's first part, padded to the file alignment
  uint32_t firstPayload;     // bytes of options and archive in it, padding not counted
  std::vector<Bytes> parts;  // the archive files: .ZIP disks from disk 1 on, .EXE disks
                             // from disk 2 on
};

// Cuts the archive that follows the covered part of file (stub, options block; every
// offset counting from the file's start) into disks of at most spanSize bytes. The
// central directory and the end record are rewritten for the set (disk numbers, offsets
// within each disk's file).
bool SplitIntoDisks(const Bytes &file, uint32_t optionsOffset, uint32_t coveredLength, uint32_t alignment,
                    uint64_t spanSize, bool exeDisks, DiskSet &set, std::string &error);
