// The target path of an entry under the unzip folder, and the folders it needs.
#pragma once
#include "platform/os.h"

// Makes entryName the target path under unzipFolder. A target path that would not fit
// is refused with message 50; every other name gives 1.
int JoinTargetPath();
// Creates every missing folder of the path in entryName, top down; 1, or message 45 for
// an invalid drive and message 32 for a folder that cannot be made. The folders below the
// unzip folder are made and entered by name, each in the one above it, never through a
// link; during a run they are held open, and those held already are not looked at again.
int MakeFolders();
// The folder the last MakeFolders reached, held open: every file of the entry is made,
// placed and removed in it by name. 0 when a level was something other than a folder
// (a file, a link), so that nothing can be made there.
OsFolder TargetFolder();
// 1 when anything has the target's name in TargetFolder.
int TargetExists();
// Releases the folders held; each run starts and ends so.
void ForgetFolders();
// 1 when the last MakeFolders took levels it held already instead of entering them.
int FoldersFromRecord();
// 1 when the drive letter at the start of path names a usable drive.
int IsValidDrive(const char* path);
