// The builder's own door to the file system and the process: one implementation on POSIX
// calls (platform_posix.cpp), one on wide Windows calls (platform_win32.cpp). Names are
// UTF-8 on both sides; the Windows one converts them to UTF-16 and back at this boundary.
// A call that fails leaves its reason in errno, so that every message reads the same on
// both systems.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// What the folder source stores of a file or folder (links followed).
struct PathFacts {
  bool isFolder;
  bool isFile;            // a plain file: neither folder, device, pipe nor socket
  uint32_t mode;          // Unix type and permission bits, as the ZIP's external attributes keep them
  uint64_t size;
  uint16_t dosTime, dosDate;  // last change, in the local time of this machine
  uint64_t volume, index;     // the same pair for the same folder however it was reached
};

// A local date and time (full year, month 1-12) as ZIP keeps it, in DOS's two words;
// clamped to the years DOS can hold. Both implementations take the local time their way.
inline void PackDosTime(int year, int month, int day, int hour, int minute, int second,
                        uint16_t &dosTime, uint16_t &dosDate) {
  if (year < 1980) {
    dosTime = 0;
    dosDate = (1 << 5) | 1;  // 1980-01-01
  } else if (year > 2107) {
    dosTime = (23 << 11) | (59 << 5) | 29;
    dosDate = (127 << 9) | (12 << 5) | 31;  // 2107-12-31 23:59:58
  } else {
    dosTime = uint16_t((hour << 11) | (minute << 5) | (second / 2));
    dosDate = uint16_t(((year - 1980) << 9) | (month << 5) | day);
  }
}

// The arguments as UTF-8 (on Windows taken again from the wide command line).
void TakeArguments(int &argc, char **&argv);
// An environment variable's value; empty when it is not set.
std::string EnvironmentText(const char *name);
// The folder this program was started from, with a trailing separator; empty when unknown.
std::string ProgramFolder();
// Text for the process id in temporary names.
std::string ProcessTag();

bool ReadFacts(const std::string &path, PathFacts &facts);
// The names in a folder, "." and ".." left out, in no particular order.
bool ListFolder(const std::string &path, std::vector<std::string> &names);
// 1: made, 0: it was there already, -1: failed.
int MakeFolder(const std::string &path);
FILE *OpenForReading(const std::string &path);
// A new file written at any position: the self-extractor as it grows, its headers filled
// in once the data behind them is known.
struct NewFile;
// Creates path: whatever lay under the name is removed first, never written through.
// nullptr when that fails.
NewFile *CreateNewFile(const std::string &path);
bool WriteFileAt(NewFile *file, uint64_t at, const uint8_t *data, size_t size);
// Exactly size bytes from at; a short file is a failure (EIO).
bool ReadFileAt(NewFile *file, uint64_t at, uint8_t *data, size_t size);
// Makes the file size bytes long.
bool CutFile(NewFile *file, uint64_t size);
// Flushes the file to the disk and closes it, whatever the outcome.
bool CloseNewFile(NewFile *file);
// Renames from over to in one step.
bool RenameOver(const std::string &from, const std::string &to);
void RemoveFile(const std::string &path);

// The name under which the engine, which takes a name of at most 260 UTF-16 units in
// UTF-8, opens path; held is what must stay open meanwhile (-1: nothing).
bool NameForEngine(const std::string &path, std::string &name, int &held);
void ReleaseForEngine(int held);

// Threads that compress a folder's files side by side: mingw-w64's win32 thread model has no
// std::thread, so each side starts its own. One lock and one wake-up signal are shared by
// the workers and the thread that writes their results.
struct WorkerThreads;
struct WorkLock;
// How many processors this process may run on; at least 1.
int ProcessorCount();
// Starts count threads, each running work(context); fewer, even none, when the system
// refuses more. Never nullptr.
WorkerThreads *StartWorkers(int count, void (*work)(void *context), void *context);
// Waits until every started thread has returned, then frees them.
void JoinWorkers(WorkerThreads *workers);
WorkLock *NewWorkLock();
void FreeWorkLock(WorkLock *lock);
void TakeLock(WorkLock *lock);
void DropLock(WorkLock *lock);
// With the lock taken: drops it until WakeAll (or a spurious wake-up), then takes it again.
void WaitForWake(WorkLock *lock);
void WakeAll(WorkLock *lock);

// The text of an errno value, worded as on Linux.
const char *ErrorText(int code);

#ifdef _WIN32
// For the builder's own Windows calls outside this layer (mapped_file.cpp): a UTF-8 name
// as UTF-16, and the errno value that tells a Windows error code.
std::wstring WideName(const std::string &name);
int ErrnoOfWindowsError(unsigned long code);
#endif

// True for a character that separates a path's levels here ('/'; on Windows also '\\').
bool IsPathSeparator(char c);
// Where the last separator of path is; npos when it has none.
inline size_t LastSeparator(const std::string &path) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsPathSeparator(path[i])) return i;
  return std::string::npos;
}
