// The central directory read beside the walk: every local header is compared with its
// central record before a byte of its entry is written, so that a damaged name, date or
// size in a local header, which nothing else covers, is refused instead of extracted.
#pragma once
#include <stdint.h>

// Finds the central directory from the end record at offset (read through the archive
// handle), and a ZIP64 end record where the end record defers to one. A directory that
// cannot be found is message 39. An offset of 0 leaves nothing to compare with.
void LocateDirectory(int64_t endRecord);
// Opens the directory for a run; does nothing when there is none to compare with.
void OpenDirectory();
void CloseDirectory();
// The next central record, for the local header whose fixed fields (after the
// signature) are local: flags, method, date and time, CRC, the name's length and the
// header's place are compared.
void TakeCentralRecord(const uint8_t* local);
// The local name's stored bytes (length in ctx.entry.nameLength) against the central one.
void CompareLocalName(const char* name);
// The sizes, once a ZIP64 extra field has given them.
void CompareLocalSizes();
// After the walk: every central record must have had its local entry.
void FinishDirectory();
