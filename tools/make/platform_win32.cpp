// The builder's platform layer on wide Windows calls: every name crosses this boundary as
// UTF-8 and is used as UTF-16, so names in any script work. Failures are told in errno,
// mapped from the Windows error, so that the messages read as on Linux.
#include "platform.h"

#include <windows.h>
#include <errno.h>
#include <shellapi.h>
#include <string.h>

namespace {

std::wstring Wide(const std::string &text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const wchar_t *text, int length = -1) {
  if (length < 0) length = int(wcslen(text));
  if (length == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], n, nullptr, nullptr);
  return narrow;
}

// The reason of the last failed Windows call, as errno tells it.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      return EIO;
  }
}

bool Failed() {
  errno = ErrnoOf(GetLastError());
  return false;
}

// The modification time as the local time of this machine on that day, as DOS keeps it.
void DosTime(const FILETIME &written, uint16_t &dosTime, uint16_t &dosDate) {
  SYSTEMTIME utc, t;
  if (!FileTimeToSystemTime(&written, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &t))
    return PackDosTime(0, 1, 1, 0, 0, 0, dosTime, dosDate);
  PackDosTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, dosTime, dosDate);
}

std::vector<std::string> arguments;
std::vector<char *> argumentPointers;

}  // namespace

std::wstring WideName(const std::string &name) { return Wide(name); }

int ErrnoOfWindowsError(unsigned long code) { return ErrnoOf(DWORD(code)); }

void TakeArguments(int &argc, char **&argv) {
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;
  arguments.clear();
  for (int i = 0; i < count; i++) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  argumentPointers.clear();
  for (std::string &a : arguments) argumentPointers.push_back(&a[0]);
  argumentPointers.push_back(nullptr);
  argc = count;
  argv = argumentPointers.data();
}

std::string EnvironmentText(const char *name) {
  std::wstring wideName = Wide(name);
  DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wideName.c_str(), &value[0], n);
  return Utf8(value.c_str(), int(n));
}

std::string ProgramFolder() {
  std::wstring self(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, &self[0], DWORD(self.size()));
  if (n == 0 || n >= self.size()) return std::string();
  std::string dir = Utf8(self.c_str(), int(n));
  size_t last = dir.find_last_of("\\/");
  return last == std::string::npos ? std::string() : dir.substr(0, last + 1);
}

std::string ProcessTag() { return std::to_string(GetCurrentProcessId()); }

bool ReadFacts(const std::string &path, PathFacts &facts) {
  // Opened, not just looked up, so that a link or junction is followed to what it names.
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed();
  BY_HANDLE_FILE_INFORMATION info;
  bool got = GetFileInformationByHandle(h, &info) != 0;
  DWORD type = GetFileType(h);
  if (!got) {
    Failed();
    CloseHandle(h);
    return false;
  }
  CloseHandle(h);
  facts.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.isFile = !facts.isFolder && type == FILE_TYPE_DISK;
  // What Linux gives a tree made with the usual umask: files rw-r--r--, folders
  // rwxr-xr-x; a read-only file r--r--r--. Windows ignores the read-only attribute of a
  // folder (Explorer sets it on folders it customises), and so do we.
  bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.mode = facts.isFolder ? 040755 : facts.isFile ? (readOnly ? 0100444 : 0100644) : 0;
  facts.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  DosTime(info.ftLastWriteTime, facts.dosTime, facts.dosDate);
  facts.volume = info.dwVolumeSerialNumber;
  facts.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool ListFolder(const std::string &path, std::vector<std::string> &names) {
  std::string pattern = path;
  if (pattern.empty() || !IsPathSeparator(pattern.back())) pattern += "\\";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(pattern + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty drive's root has not even "." in it.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return Failed();
  }
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
      names.push_back(Utf8(found.cFileName));
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  if (error == ERROR_NO_MORE_FILES) return true;
  errno = ErrnoOf(error);
  return false;
}

int MakeFolder(const std::string &path) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return 1;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return 0;
  errno = ErrnoOf(error);
  return -1;
}

FILE *OpenForReading(const std::string &path) { return _wfopen(Wide(path).c_str(), L"rb"); }

struct NewFile {
  HANDLE handle;
};

NewFile *CreateNewFile(const std::string &path) {
  std::wstring name = Wide(path);
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  // CREATE_NEW: never write through something already lying under the name.
  HANDLE h = CreateFileW(name.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(name.c_str()))
    h = CreateFileW(name.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Failed();
    return nullptr;
  }
  return new NewFile{h};
}

namespace {

// The position goes in the OVERLAPPED record: one call, no seek, 64-bit everywhere.
bool TransferAt(NewFile *file, uint64_t at, uint8_t *data, size_t size, bool write) {
  while (size > 0) {
    OVERLAPPED where;
    memset(&where, 0, sizeof where);
    where.Offset = DWORD(at);
    where.OffsetHigh = DWORD(at >> 32);
    DWORD part = size > 0x40000000 ? 0x40000000 : DWORD(size), done = 0;
    BOOL ok = write ? WriteFile(file->handle, data, part, &done, &where) : ReadFile(file->handle, data, part, &done, &where);
    if (!ok) return Failed();
    if (done == 0) {
      errno = EIO;
      return false;
    }
    data += done;
    at += done;
    size -= done;
  }
  return true;
}

}  // namespace

bool WriteFileAt(NewFile *file, uint64_t at, const uint8_t *data, size_t size) {
  return TransferAt(file, at, const_cast<uint8_t *>(data), size, true);
}

bool ReadFileAt(NewFile *file, uint64_t at, uint8_t *data, size_t size) { return TransferAt(file, at, data, size, false); }

bool CutFile(NewFile *file, uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  return (SetFilePointerEx(file->handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(file->handle)) || Failed();
}

bool CloseNewFile(NewFile *file) {
  DWORD error = 0;
  if (!FlushFileBuffers(file->handle)) error = GetLastError();
  if (!CloseHandle(file->handle) && !error) error = GetLastError();
  delete file;
  if (error) errno = ErrnoOf(error);
  return error == 0;
}

bool RenameOver(const std::string &from, const std::string &to) {
  std::wstring target = Wide(to);
  if (MoveFileExW(Wide(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  Failed();
  // Told as on Linux: a folder cannot be replaced by a file.
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
  return false;
}

void RemoveFile(const std::string &path) { DeleteFileW(Wide(path).c_str()); }

bool NameForEngine(const std::string &path, std::string &name, int &held) {
  // The engine takes names in UTF-8 and opens them through the wide calls, up to 260
  // UTF-16 units: the path itself when it fits, else its short form.
  held = -1;
  std::wstring wide = Wide(path);
  name = path;
  if (wide.size() <= 260) return true;
  DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
  std::wstring shortName(n ? n : 1, L'\0');
  if (!n || !(n = GetShortPathNameW(wide.c_str(), &shortName[0], n))) return Failed();
  shortName.resize(n);
  name = Utf8(shortName.c_str(), int(n));
  if (n <= 260) return true;
  errno = ENAMETOOLONG;
  return false;
}

void ReleaseForEngine(int) {}

const char *ErrorText(int code) {
  switch (code) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EROFS: return "Read-only file system";
    case EEXIST: return "File exists";
    case ENOSPC: return "No space left on device";
    case ENOMEM: return "Cannot allocate memory";
    case ENAMETOOLONG: return "File name too long";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case EIO: return "Input/output error";
    default: return strerror(code);
  }
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

struct WorkerThreads {
  std::vector<HANDLE> threads;
  void (*work)(void *context);
  void *context;
};

struct WorkLock {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE wake;
};

namespace {

DWORD WINAPI RunWorker(void *parameter) {
  WorkerThreads *workers = static_cast<WorkerThreads *>(parameter);
  workers->work(workers->context);
  return 0;
}

}  // namespace

int ProcessorCount() {
  DWORD_PTR process, system;
  int n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1) n++;
  return n > 0 ? n : 1;
}

WorkerThreads *StartWorkers(int count, void (*work)(void *context), void *context) {
  WorkerThreads *workers = new WorkerThreads;
  workers->work = work;
  workers->context = context;
  for (int i = 0; i < count; i++) {
    HANDLE thread = CreateThread(nullptr, 0, RunWorker, workers, 0, nullptr);
    if (!thread) break;  // fewer workers: the writing thread packs what they leave
    workers->threads.push_back(thread);
  }
  return workers;
}

void JoinWorkers(WorkerThreads *workers) {
  for (HANDLE thread : workers->threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  delete workers;
}

WorkLock *NewWorkLock() {
  WorkLock *lock = new WorkLock;
  InitializeCriticalSection(&lock->section);
  InitializeConditionVariable(&lock->wake);
  return lock;
}

void FreeWorkLock(WorkLock *lock) {
  DeleteCriticalSection(&lock->section);
  delete lock;
}

void TakeLock(WorkLock *lock) { EnterCriticalSection(&lock->section); }
void DropLock(WorkLock *lock) { LeaveCriticalSection(&lock->section); }
void WaitForWake(WorkLock *lock) { SleepConditionVariableCS(&lock->wake, &lock->section, INFINITE); }
void WakeAll(WorkLock *lock) { WakeAllConditionVariable(&lock->wake); }
