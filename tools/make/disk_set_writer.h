// A spanned set written out, one folder per disk.
#pragma once
#include <stdint.h>

#include <string>

#include "bytes.h"
#include "pe_image.h"
#include "settings.h"

// Cuts the finished archive in file (stub and options up to coveredLength) into disks of
// s.spanSize bytes: disk 1's self-extractor finished like a single one (payload section,
// header, CRC and checksum), and every disk's file written into its own folder beside
// s.output. A set that cannot be written whole leaves nothing of it.
bool WriteDiskSet(const MakeSettings &s, const StubImage &stub, const Bytes &file, uint32_t optionsOffset,
                  uint32_t coveredLength, uint64_t totalSize, uint32_t flags, std::string &error);
