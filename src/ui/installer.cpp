// An installer's own steps around the unzip run: the private folder it unzips into, the
// program it starts from the unzip folder once every entry is in place, and the removal of
// the private folder when that program has ended.
#include <windows.h>
#include <shellapi.h>
#include "platform/os.h"
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "resources/messages.h"
#include "stub/startup.h"
#include "ui/dialogs.h"
#include "ui/folder.h"
#include "ui/ui_state.h"
#include "unzip/context.h"
#include "unzip/ui_ops.h"

enum {
  FOLDER_TRIES = 64,     // random names tried before giving up on a private folder
  REMOVE_DEPTH = 64,     // deeper levels than this are left in place
  COMMAND_UNITS = 32768, // the longest command line Windows takes, with its NUL
  ELEVATION_REQUIRED = 740,  // ERROR_ELEVATION_REQUIRED, which the headers here lack
};

typedef BOOL(WINAPI* ShellExecuteExCall)(SHELLEXECUTEINFOW*);

// The private folder made for this run, empty when there is none. Its removal starts here
// and nowhere else, whatever the unzip folder became.
static WCHAR privateFolder[WINDOWS_PATH_SIZE];

int MakePrivateFolder() {
  char base[PATH_SIZE], path[PATH_SIZE];
  if (!ChooseTempFolder(base)) return 0;
  for (int i = 0; i < FOLDER_TRIES; i++) {
    uint32_t random;
    if (!OsRandom(&random, sizeof random)) return 0;
    // CreateDirectoryW fails on a name that exists, a link planted there included: the
    // folder the run uses is always one it made itself.
    if (!FormatText(path, sizeof path, "%s\\~bv%08lx", base, (unsigned long)random) ||
        !*ToWide(path, wideText) || lstrlenW(wideText) >= WINDOWS_PATH_SIZE)
      return 0;
    if (CreateDirectoryW(wideText, 0)) {
      lstrcpyW(privateFolder, wideText);
      CopyText(ctx.unzipFolder, path, PATH_SIZE);
      return 1;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
  }
  return 0;
}

// Removes what the folder path (length units, in a buffer of WIDE_ROOM) holds. Each folder
// is held open while it is emptied, without sharing deletion, so that it cannot be swapped
// for a link meanwhile; a link or junction is removed itself and never entered.
static void RemoveContents(WCHAR* path, int length, int depth) {
  HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
  if (folder == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION facts;
  if (GetFileInformationByHandle(folder, &facts) && !(facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && depth <= REMOVE_DEPTH && length + 3 < WIDE_ROOM) {
    lstrcpyW(path + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const WCHAR* name = found.cFileName;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
        int nameLength = lstrlenW(name);
        if (length + 1 + nameLength >= WIDE_ROOM) continue;
        lstrcpyW(path + length + 1, name);
        DWORD attributes = found.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          // The link itself goes; what it points to is never touched.
          if (!RemoveDirectoryW(path)) DeleteFileW(path);
          continue;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveContents(path, length + 1 + nameLength, depth + 1);
          RemoveDirectoryW(path);
        } else {
          DeleteFileW(path);  // one still in use stays
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    path[length] = 0;
  }
  CloseHandle(folder);
}

void RemovePrivateFolder() {
  if (!privateFolder[0]) return;
  lstrcpyW(wideText, privateFolder);
  RemoveContents(wideText, lstrlenW(wideText), 0);
  RemoveDirectoryW(privateFolder);
  privateFolder[0] = 0;
}

// Starts the file by its full path, never through a search or a command interpreter, with
// the unzip folder as its current folder. A program whose manifest asks for administrator
// rights is started through the shell, so that Windows asks the person. Returns the
// process, or 0 with the error in GetLastError.
static HANDLE StartProgram(const WCHAR* path, WCHAR* command, const WCHAR* arguments, const WCHAR* folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (CreateProcessW(path, command, 0, 0, FALSE, 0, 0, folder, &startup, &process)) {
    CloseHandle(process.hThread);
    return process.hProcess;
  }
  DWORD error = GetLastError();
  ShellExecuteExCall shellExecute = (ShellExecuteExCall)shellExecuteEx;
  if (error != ELEVATION_REQUIRED || !shellExecute) return 0;
  SHELLEXECUTEINFOW elevated = {};
  elevated.cbSize = sizeof elevated;
  elevated.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  elevated.lpVerb = L"runas";
  elevated.lpFile = path;
  elevated.lpParameters = arguments;
  elevated.lpDirectory = folder;
  elevated.nShow = SW_SHOWNORMAL;
  if (!shellExecute(&elevated) || !elevated.hProcess) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(error);
    return 0;
  }
  return elevated.hProcess;
}

int RunProgram(const char* passed) {
  char path[PATH_SIZE];
  CopyText(path, ctx.unzipFolder, PATH_SIZE);
  int fits = AppendBackslash(path, PATH_SIZE) && AppendText(path, runProgram, PATH_SIZE);
  // The command line: the quoted path, the stored arguments, then those passed on.
  WCHAR* command = (WCHAR*)OsAlloc(2 * COMMAND_UNITS * sizeof(WCHAR));
  char* text = (char*)OsAlloc(COMMAND_UNITS);
  HANDLE process = 0;
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  if (!command || !text) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (fits && FormatText(text, COMMAND_UNITS, "%s%s%s", runArguments, *runArguments && passed && *passed ? " " : "",
                                passed ? passed : "")) {
    WCHAR* arguments = command + COMMAND_UNITS;
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, arguments, COMMAND_UNITS);
    ToWide(path, wideText);
    ToWide(ctx.unzipFolder, wideOther);
    if (units && wideText[0] && lstrlenW(wideText) + units + 4 < COMMAND_UNITS) {
      command[0] = '"';
      lstrcpyW(command + 1, wideText);
      lstrcatW(command, *arguments ? L"\" " : L"\"");
      lstrcatW(command, arguments);
      process = StartProgram(wideText, command, arguments, wideOther);
      error = GetLastError();
    }
  }
  OsFree(command);
  OsFree(text);
  if (!process) {
    char message[PATH_SIZE + 160];
    FormatText(message, sizeof message, GetMessageText(MSG_CANNOT_START), path, (unsigned)error);
    ShowMessage(message, MB_ICONERROR);
    return 2;
  }
  WaitForSingleObject(process, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return (int)code;
}
