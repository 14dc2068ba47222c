// A file mapped into memory, read-only, so that an archive of any size is read where it
// lies: the system reads in the pages touched, and pages done with can be let go.
#pragma once
#include <stdint.h>

#include <string>

#include "bytes.h"

// The handles are closed once the view exists: the view alone keeps the file open.
struct MappedFile {
  const uint8_t *data;  // nullptr for an empty file
  uint64_t size;
};

// Maps the plain file path whole; false with "cannot read PATH: REASON" in error. A file
// larger than this process can map (a 32-bit builder) is refused with its size.
bool MapFile(const std::string &path, MappedFile &m, std::string &error);
void UnmapFile(MappedFile &m);
inline ByteView ViewOf(const MappedFile &m) { return ByteView{m.data, m.size}; }

// The pages that lie wholly within bytes from .. from + length leave the resident set;
// read again, they come back from the file.
void ReleaseMappedRange(const MappedFile &m, uint64_t from, uint64_t length);
