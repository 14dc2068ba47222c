// Test hooks of the POSIX platform layer: ways to make a call fail or come up short, and
// to know what it will give. Tests only; the drive map is in drive_map.h.
#pragma once
#include <stdint.h>

#include <string>
#include "platform/posix/drive_map.h"

// Writes store at most this many more bytes in total; the write that reaches the limit
// comes up short (a full disk). -1: no limit.
void OsFailWritesAfter(int64_t bytes);
// Reads deliver at most this many more bytes in total; the read that would go beyond
// fails with -1 (a read error). -1: no limit.
void OsFailReadsAfter(int64_t bytes);
// Creating a folder fails when its host path equals this one (null: none).
void OsFailMakeFolder(const char* hostPath);
// What OsWindowsFolder reports (null or "": no Windows folder).
void OsSetWindowsFolder(const char* path);
// OsRandom gives these values first, one per 4 bytes asked for, so a test knows the names
// a run will choose.
void OsQueueRandom(const uint32_t* values, int count);

// Zones (Windows' "Zone.Identifier" stream of a downloaded file). The POSIX layer keeps
// them in memory by the file's identity, so that a zone follows its file through a rename
// as a stream does; without one set here no file has a zone. OsSetTestZone gives the file
// at hostPath that zone (0 when there is no such file); OsTestZone tells whether it has
// one, and which.
int OsSetTestZone(const char* hostPath, const std::string& zone);
bool OsTestZone(const char* hostPath, std::string* zone);

// How many blocks OsAlloc gave that OsFree has not released: a step that releases what it
// allocates leaves the count as it found it. Not reset by OsResetTestHooks.
int64_t OsBlocksInUse();

// Clears every hook above, the drive map and the zones included.
void OsResetTestHooks();
