// The target path of an entry under the unzip folder, and the folders it needs.
#pragma once

// Makes entryName the target path under unzipFolder. A target path that would not fit
// is refused with message 50; every other name gives 1.
int JoinTargetPath();
// Creates every missing folder of the path in entryName, top down; 1, or message 45 for
// an invalid drive and message 32 for a folder that cannot be made. During a run the
// folders made or found are remembered and not looked at again.
int MakeFolders();
// Forgets the folders remembered; each run starts so.
void ForgetFolders();
// 1 when the last MakeFolders took levels from what it remembered instead of looking.
int FoldersFromRecord();
// 1 when the drive letter at the start of path names a usable drive.
int IsValidDrive(const char* path);
