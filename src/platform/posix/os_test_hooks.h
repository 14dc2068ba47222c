// Test hooks of the POSIX platform layer: a small drive map standing in for drive
// letters, UNC shares and volume labels, and ways to make a call fail or come up short.
// Native code only (tests, brivel-extract); the stub never sees these.
#pragma once
#include <stdint.h>

// Maps a drive ("C:") or a UNC share ("\\server\share") to a host folder. folder may be
// null for a drive with no disk in it (nothing can be found or opened there and its label
// cannot be read); type is the GetDriveTypeA value (1 no root, 2 removable, 3 fixed,
// 4 remote, ...); label is the volume label, null or "" for a disk without one. Mapping a
// name again replaces it, which is how a test changes disks.
void OsMapDrive(const char* name, const char* folder, unsigned type, const char* label);
void OsClearDriveMap();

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

// How many blocks OsAlloc gave that OsFree has not released: a step that releases what it
// allocates leaves the count as it found it. Not reset by OsResetTestHooks.
int64_t OsBlocksInUse();

// Clears every hook above, the drive map included.
void OsResetTestHooks();

// The host path a path of the engine names: "\\" becomes "/", drives and shares go
// through the map. 0 when it cannot be mapped (an unmapped drive or share) or does not fit.
int OsHostPath(const char* path, char* out, uint32_t size);
