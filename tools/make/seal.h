// The last step of making a self-extractor: the stub CRC and the PE CheckSum.
#pragma once
#include "pe_image.h"

// file is complete but for SfxHeader's crc and the PE CheckSum; it may hold only the part
// before tail.start (at least coveredLength), the rest lying on the disk. Computes both so
// that each holds for the finished file, as the stub's CRC check and Windows read them.
bool SealImage(const StubImage &stub, Bytes &file, uint32_t coveredLength, bool crcSkipsHeaders, const FileTail &tail,
               std::string &error);

// The CRC as the stub's check computes it: over start..coveredLength of file, the first
// copy of the marker located and the four bytes after it read as zero.
uint32_t CoveredCrc(const Bytes &file, uint32_t coveredLength, bool crcSkipsHeaders);
