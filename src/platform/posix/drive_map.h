// The drive map of the POSIX platform layer: Windows drive letters, UNC shares and volume
// labels stood in for by host folders, so that paths in their Windows form (and a disk set
// read from one drive) work natively. brivel-extract maps a disk set's drive here; the
// tests map whatever they need.
#pragma once
#include <stdint.h>

// Maps a drive ("C:") or a UNC share ("\\server\share") to a host folder. folder may be
// null for a drive with no disk in it (nothing can be found or opened there and its label
// cannot be read); type is the GetDriveTypeA value (1 no root, 2 removable, 3 fixed,
// 4 remote, ...); label is the volume label, null or "" for a disk without one. Mapping a
// name again replaces it, which is how a test changes disks.
void OsMapDrive(const char* name, const char* folder, unsigned type, const char* label);
void OsClearDriveMap();

// The host path a path of the engine names: "\\" becomes "/", drives and shares go
// through the map. 0 when it cannot be mapped (an unmapped drive or share) or does not fit.
int OsHostPath(const char* path, char* out, uint32_t size);
