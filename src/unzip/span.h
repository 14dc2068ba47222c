// Spanned disk sets: one archive written across numbered removable disks, read as one
// stream. The disk in the drive is known by its volume label, "PKBACK#" followed by a
// blank or "." and the disk's number.
#pragma once
#include <stdint.h>

enum : uint16_t { NO_DISK_NUMBER = 0xFFFF };

// Makes sure disk number is in the drive of selfPath (asking the user as long as it is
// not) and opens its file (selfPath with the extension .EXE when exe is set, else .ZIP)
// into archive, positioned at its start. Giving up unwinds with code 2 and no message; a
// file that cannot be opened is HeaderCorrupt.
void RequestDisk(uint16_t number, int exe);

// The disk number from the volume label of the drive whose root is given ("A:\"), or
// NO_DISK_NUMBER for a missing or unusable label.
uint16_t ReadDiskNumber(const char* root);
