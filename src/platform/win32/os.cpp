// The operating system seen through the Win32 calls the engine was written against.
#include <windows.h>
#include "platform/os.h"

OsFile OsOpenRead(const char* path, int share) {
  return _lopen(path, OF_READ | share);
}

OsFile OsCreate(const char* path) {
  return _lcreat(path, 0);
}

int32_t OsRead(OsFile file, void* buffer, uint32_t count) {
  return (int32_t)_lread(file, buffer, count);
}

int32_t OsWrite(OsFile file, const void* buffer, uint32_t count) {
  return (int32_t)_lwrite(file, (LPCCH)buffer, count);
}

int32_t OsSeek(OsFile file, int32_t offset, int origin) {
  return _llseek(file, offset, origin == OS_SEEK_SET ? FILE_BEGIN : FILE_CURRENT);
}

void OsClose(OsFile file) {
  _lclose(file);
}

int OsSetFileDosTime(OsFile file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return 0;
  if (!LocalFileTimeToFileTime(&local, &utc)) return 0;
  return SetFileTime((HANDLE)(INT_PTR)file, &utc, &utc, &utc) != 0;
}

int OsReplaceFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void OsDeleteFile(const char* path) {
  DeleteFileA(path);
}

int OsFindPath(const char* path, uint32_t* attributes, char* longName) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  if (attributes) *attributes = found.dwFileAttributes;
  if (longName) {
    int i = 0;
    for (; i < MAX_PATH && found.cFileName[i]; i++) longName[i] = found.cFileName[i];
    longName[i] = 0;
  }
  return 1;
}

int OsMakeFolder(const char* path) {
  return CreateDirectoryA(path, 0) != 0;
}

unsigned OsDriveType(const char* root) {
  return GetDriveTypeA(root);
}

int OsVolumeLabel(const char* root, char* label, uint32_t size) {
  return GetVolumeInformationA(root, label, size, 0, 0, 0, 0, 0) != 0;
}

uint32_t OsCurrentFolder(char* buffer, uint32_t size) {
  return GetCurrentDirectoryA(size, buffer);
}

uint32_t OsWindowsFolder(char* buffer, uint32_t size) {
  return GetWindowsDirectoryA(buffer, size);
}

uint32_t OsGetEnv(const char* name, char* buffer, uint32_t size) {
  return GetEnvironmentVariableA(name, buffer, size);
}

uint32_t OsProcessId() {
  return GetCurrentProcessId();
}

void* OsAlloc(uint32_t size) {
  return LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size);
}

void OsFree(void* block) {
  if (block) LocalFree(block);
}

char* OsCharNext(const char* text) {
  return CharNextA(text);
}

void OsOemToAnsi(char* text, uint32_t length) {
  OemToCharBuffA(text, text, length);
}
