// Entry extraction to disk: the target path, its folders, the overwrite decision, and the
// entry's data copied or inflated into a dated, CRC-checked file.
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
// 1 to extract, 0 to skip; Cancel at the question unwinds the run with code 1.
int ConfirmOverwrite();
// Extracts the current entry's remaining compressed data into a new file, dates it,
// closes it and compares its CRC (message 30 on a mismatch); only then does the file
// take the target's name, replacing a file there (message 28 when it cannot).
void ExtractEntryData();
// Creates output under a temporary name beside the target in entryName (message 28 when
// it cannot be created, message 50 when that path would not fit).
void CreateOutputFile();
// Closes output and removes its temporary file: the unwind of a run that stopped inside
// an entry.
void DiscardOutput();
// Sets output's times from the entry's DOS date and time, each field clamped.
void SetEntryTime();
// 1 when the drive letter at the start of path names a usable drive.
int IsValidDrive(const char* path);
