// A spanned set on Linux: a folder with one sub-folder per disk (disk1, disk2, ...), each
// holding that disk's file, as brivel-make writes a set. The sub-folders stand in for the
// disks of removable drive A:, labelled as the set's disks must be, and a prompt for a
// disk of the set is answered by putting that disk into the drive.
#pragma once
#include <string>

// Name of the sub-folder for disk number, and the volume label that disk must carry
// (shared with brivel-make, which writes sets this way).
inline std::string DiskFolderName(unsigned number) {
  return "disk" + std::to_string(number);
}
inline std::string DiskLabel(unsigned number) {
  std::string digits = std::to_string(number);
  return "PKBACK# " + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

// Takes folder as a set: disk 1 goes into drive A: and selfPath becomes the self-extractor
// on it ("A:\NAME.EXE"). Returns 0 with a message in error when folder holds no set.
int ConsoleOpenDiskSet(const char* folder, std::string& selfPath, std::string& error);

// The folder of the set whose disk 1 holds the file at path: the folder above path's own
// when that is the set's first disk folder (disk1), as brivel-make writes a set; empty
// when path lies elsewhere.
std::string DiskSetOfFile(const char* path);

// Forgets the set: prompts are asked again.
void ConsoleCloseDiskSet();

// For a prompt the engine shows: when it asks for a disk of the open set, that disk is
// put into the drive and 1 is returned; otherwise 0.
int ConsoleInsertAskedDisk(const char* prompt);
