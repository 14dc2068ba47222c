// The operating system through the Win32 calls: every path crosses in UTF-16 through the
// wide calls, with the results of the calls the engine was written against (_lopen gives
// -1 for a failed handle, _lread counts).
#include <windows.h>
#include <winternl.h>
#include "platform/os.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/win32/wide.h"

WCHAR wideText[WIDE_ROOM], wideOther[WIDE_ROOM];

WCHAR* ToWide(const char* text, WCHAR* buffer) {
  if (!MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, WIDE_ROOM)) buffer[0] = 0;
  return buffer;
}

int FromWide(const WCHAR* text, char* buffer, uint32_t size) {
  return WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, (int)size, 0, 0) != 0;
}

// Windows' own reading of UTF-8: with MB_ERR_INVALID_CHARS it refuses what is not.
uint32_t Utf16Length(const char* text, int* valid) {
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, 0, 0);
  if (valid) *valid = units != 0;
  if (!units) units = MultiByteToWideChar(CP_UTF8, 0, text, -1, 0, 0);
  return units - 1;
}

int OsAnsiToUtf8(char* text, uint32_t size) {
  return MultiByteToWideChar(CP_ACP, 0, text, -1, wideOther, WIDE_ROOM) && FromWide(wideOther, text, size);
}

// As _lopen and _lcreat open files: a handle in 32 bits, -1 when there is none.
static OsFile OpenFile(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return (OsFile)(INT_PTR)CreateFileW(ToWide(path, wideText), access, share, 0, disposition, flags, 0);
}

OsFile OsOpenRead(const char* path, int share) {
  return OpenFile(path, GENERIC_READ,
                  share == OS_SHARE_DENY_WRITE ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

// CREATE_NEW fails on any existing name; the reparse-point flag makes sure that a link or
// junction of that name is never followed to its target.
OsFile OsCreate(const char* path) {
  OsFile file = OpenFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file != OS_FILE_ERROR) return file;
  DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? OS_FILE_EXISTS : OS_FILE_ERROR;
}

int32_t OsRead(OsFile file, void* buffer, uint32_t count) {
  return (int32_t)_lread(file, buffer, count);
}

int32_t OsWrite(OsFile file, const void* buffer, uint32_t count) {
  return (int32_t)_lwrite(file, (LPCCH)buffer, count);
}

int64_t OsSeek(OsFile file, int64_t offset, int origin) {
  LONG high = (LONG)(offset >> 32);
  // The low half of a position can be 0xFFFFFFFF: only the error code tells a failure.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer((HANDLE)(INT_PTR)file, (LONG)offset, &high,
                             origin == OS_SEEK_SET ? FILE_BEGIN : FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return ((int64_t)high << 32) | low;
}

void OsClose(OsFile file) {
  CloseHandle((HANDLE)(INT_PTR)file);
}

int OsSetFileDosTime(OsFile file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return 0;
  if (!LocalFileTimeToFileTime(&local, &utc)) return 0;
  return SetFileTime((HANDLE)(INT_PTR)file, &utc, &utc, &utc) != 0;
}

// Held folders. Each entry of one is named relative to its handle through the native
// calls, which take a folder handle where the Win32 calls take only paths; ntdll is in
// every process. A folder is held without sharing deletion, so it can be neither renamed
// nor removed while the run writes into it; one renamed all the same (from outside
// Windows) is still the one written into. A link or junction is opened as itself
// (FILE_OPEN_REPARSE_POINT) and refused, never followed.
enum : LONG { NAME_TAKEN = (LONG)0xC0000035 };  // STATUS_OBJECT_NAME_COLLISION

static void* Native(const char* name) {
  return (void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
}

// An entry's name relative to a held folder, the name always in wideText; laid out as
// OBJECT_ATTRIBUTES.
struct EntryWhere {
  ULONG length;
  HANDLE folder;
  UNICODE_STRING* name;
  ULONG attributes;
  void* security[2];
};
static UNICODE_STRING entryText = {0, 0, wideText};
static EntryWhere entryWhere = {sizeof(OBJECT_ATTRIBUTES), 0, &entryText, OBJ_CASE_INSENSITIVE, {0, 0}};
static_assert(sizeof(EntryWhere) == sizeof(OBJECT_ATTRIBUTES) &&
                  __builtin_offsetof(EntryWhere, folder) == __builtin_offsetof(OBJECT_ATTRIBUTES, RootDirectory),
              "laid out as OBJECT_ATTRIBUTES");

// Opens name in folder; the status, and the handle in *handle when it succeeds (else left).
static LONG OpenAt(OsFolder folder, const char* name, ACCESS_MASK access, ULONG disposition, ULONG options,
                   HANDLE* handle) {
  entryText.Length = entryText.MaximumLength = (USHORT)(lstrlenW(ToWide(name, wideText)) * sizeof(WCHAR));
  entryWhere.folder = (HANDLE)(INT_PTR)folder;
  IO_STATUS_BLOCK io;
  return ((decltype(&NtCreateFile))Native("NtCreateFile"))(
      handle, access | SYNCHRONIZE, (OBJECT_ATTRIBUTES*)&entryWhere, &io, 0, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, 0, 0);
}

// The handle as a held folder when it is one and no reparse point; else closed.
static OsFolder HeldFolder(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION facts;
  if (GetFileInformationByHandle(folder, &facts) &&
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY)
    return (OsFolder)(INT_PTR)folder;
  CloseHandle(folder);
  return 0;
}

OsFolder OsOpenFolder(const char* path) {
  return HeldFolder(CreateFileW(ToWide(path, wideText), FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0));
}

OsFolder OsEnterFolder(OsFolder parent, const char* name) {
  HANDLE folder = 0;
  OpenAt(parent, name, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_OPEN_IF, FILE_DIRECTORY_FILE, &folder);
  return HeldFolder(folder);
}

OsFile OsCreateAt(OsFolder folder, const char* name) {
  HANDLE file;
  LONG status = OpenAt(folder, name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &file);
  if (status >= 0) return (OsFile)(INT_PTR)file;
  return status == NAME_TAKEN ? OS_FILE_EXISTS : OS_FILE_ERROR;
}

int OsExistsAt(OsFolder folder, const char* name) {
  HANDLE found;
  if (OpenAt(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &found) < 0) return 0;
  CloseHandle(found);
  return 1;
}

// FILE_RENAME_INFORMATION with room for a name.
struct Renaming {
  BOOLEAN replace;
  HANDLE folder;
  ULONG length;
  WCHAR name[WIDE_ROOM];
};
static Renaming renaming;
static_assert(__builtin_offsetof(Renaming, name) == __builtin_offsetof(FILE_RENAME_INFORMATION, FileName),
              "laid out as FILE_RENAME_INFORMATION");

// An antivirus scanner or an indexer opens a file just closed for a moment, and the target
// cannot be replaced meanwhile: those two answers are asked again, after pauses of
// 50 ms growing to about two seconds in all, before the move counts as refused.
enum : LONG { IN_USE = (LONG)0xC0000043, REFUSED = (LONG)0xC0000022 };  // sharing violation, access denied
static const uint8_t heldPauses[] = {5, 10, 20, 40, 60, 65};  // tens of milliseconds

int OsReplaceAt(OsFolder folder, const char* from, const char* to) {
  HANDLE file;
  if (OpenAt(folder, from, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &file) < 0) return 0;
  renaming.replace = TRUE;
  renaming.folder = (HANDLE)(INT_PTR)folder;
  renaming.length = lstrlenW(ToWide(to, renaming.name)) * sizeof(WCHAR);
  IO_STATUS_BLOCK io;
  auto rename = (decltype(&NtSetInformationFile))Native("NtSetInformationFile");
  LONG status;
  for (unsigned tries = 0;; tries++) {
    status = rename(file, &io, &renaming, __builtin_offsetof(Renaming, name) + renaming.length, FileRenameInformation);
    if ((status != IN_USE && status != REFUSED) || tries == sizeof heldPauses) break;
    Sleep(heldPauses[tries] * 10);
  }
  CloseHandle(file);
  return status >= 0;
}

void OsDeleteAt(OsFolder folder, const char* name) {
  HANDLE file;
  if (OpenAt(folder, name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, &file) >= 0)
    CloseHandle(file);
}

// A file's zone is its stream "name:Zone.Identifier". Wine has no streams: it takes the
// name for a file's own.
// A name too long for it gives null: never an empty name, which is the folder itself.
static char zoneName[OS_NAME_SIZE + 17];
static const char* ZoneName(const char* name) {
  return CopyText(zoneName, name, OS_NAME_SIZE) && AppendText(zoneName, ":Zone.Identifier", sizeof zoneName)
             ? zoneName : 0;
}

uint32_t OsReadZone(const char* path, void* buffer, uint32_t size) {
  const char* name = ZoneName(path);
  OsFile stream = name ? OsOpenRead(name, OS_SHARE_DENY_NONE) : OS_FILE_ERROR;
  if (stream == OS_FILE_ERROR) return 0;
  int32_t read = OsRead(stream, buffer, size);
  OsClose(stream);
  return read < 0 ? 0 : read;
}

int OsWriteZoneAt(OsFolder folder, const char* name, const void* zone, uint32_t count) {
  const char* streamName = ZoneName(name);
  OsFile stream = streamName ? OsCreateAt(folder, streamName) : OS_FILE_ERROR;
  if (stream < 0) return 0;
  int done = OsWrite(stream, zone, count) == (int32_t)count;
  OsClose(stream);
  return done;
}

// Windows moves a stream with its file and finds none at the old name; under Wine the
// file of that name goes.
void OsDropZoneAt(OsFolder folder, const char* name) {
  if (const char* streamName = ZoneName(name)) OsDeleteAt(folder, streamName);
}

int OsFindPath(const char* path, uint32_t* attributes, char* longName) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(ToWide(path, wideText), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  if (attributes) *attributes = found.dwFileAttributes;
  if (longName) FromWide(found.cFileName, longName, OS_NAME_SIZE);
  return 1;
}

int OsMakeFolder(const char* path) {
  return CreateDirectoryW(ToWide(path, wideText), 0) != 0;
}

// A drive's root and label are plain ASCII: "C:\\", "PKBACK# 001".
unsigned OsDriveType(const char* root) {
  return GetDriveTypeA(root);
}

int OsVolumeLabel(const char* root, char* label, uint32_t size) {
  return GetVolumeInformationA(root, label, size, 0, 0, 0, 0, 0) != 0;
}

// What a wide call reported into wideText, as the engine takes it: the count, and the
// text in UTF-8 when it fit.
static uint32_t Report(uint32_t length, char* buffer, uint32_t size) {
  if (length && length < size) FromWide(wideText, buffer, 3 * size);
  return length;
}

uint32_t OsCurrentFolder(char* buffer, uint32_t size) {
  return Report(GetCurrentDirectoryW(size, wideText), buffer, size);
}

uint32_t OsWindowsFolder(char* buffer, uint32_t size) {
  return Report(GetWindowsDirectoryW(wideText, size), buffer, size);
}

uint32_t OsGetEnv(const char* name, char* buffer, uint32_t size) {
  return Report(GetEnvironmentVariableW(ToWide(name, wideOther), wideText, size), buffer, size);
}

// RtlGenRandom, the system's random source that advapi32 exports by this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

int OsRandom(void* buffer, uint32_t count) {
  return SystemFunction036(buffer, count) != 0;
}

void* OsAlloc(uint32_t size) {
  return LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size);
}

void OsFree(void* block) {
  if (block) LocalFree(block);
}
