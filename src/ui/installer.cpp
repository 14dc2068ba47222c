// An installer's own steps around the unzip run: the private folder it unzips into, the
// program it starts from the unzip folder once every entry is in place, and the removal of
// the private folder when that program has ended.
#include <windows.h>
#include <shellapi.h>
#include <sddl.h>
#include "platform/os.h"
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "resources/messages.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "ui/dialogs.h"
#include "ui/folder.h"
#include "ui/ui_state.h"
#include "unzip/context.h"
#include "unzip/ui_ops.h"

enum {
  FOLDER_TRIES = 64,     // random names tried before giving up on a private folder
  COMMAND_UNITS = 32768, // the longest command line Windows takes, with its NUL
  LONG_ROOM = 32768,     // the longest "\\?\" path, with its NUL, in units
  ELEVATION_REQUIRED = 740,  // ERROR_ELEVATION_REQUIRED, which the headers here lack
};

typedef BOOL(WINAPI* ShellExecuteExCall)(SHELLEXECUTEINFOW*);

// The private folder made for this run, empty when there is none. Its removal starts here
// and nowhere else, whatever the unzip folder became.
static WCHAR privateFolder[WINDOWS_PATH_SIZE];
// 1 once this run wrote the program's own file: its CRC held and it took its name.
static int programPlaced;
// The private folder's mark, open for the whole run without delete sharing: a later
// self-extractor that can delete the mark of a folder of ours knows that no run holds it.
static HANDLE folderMark;
static const WCHAR MARK_NAME[] = L"\\~bv.lock";

// The administrators' group, S-1-5-32-544: a SID of two parts.
static const struct {
  BYTE revision, parts;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD part[2];
} ADMINISTRATORS = {SID_REVISION, 2, SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};

// Who may use the private folder, in a protected list that inherits nothing from the
// temporary folder: the administrators and the system, as in the user's own temporary
// folder (a program elevated with another administrator's name must read its files),
// and its owner. In an elevated run (the administrators' group takes part in its access
// checks) the owner is the administrators' group, and an owner that is the user (of a
// file made there) may only read the permissions: no unelevated process of the same user
// can put a library there for the elevated program to load. In any other run the owner
// is the user who made it. Null where the system cannot say so (before Vista): the folder
// then takes the temporary folder's.
static void* PrivateSecurity() {
  BOOL elevated = FALSE;
  void* security = 0;
  CheckTokenMembership(0, (PSID)&ADMINISTRATORS, &elevated);
  ConvertStringSecurityDescriptorToSecurityDescriptorA(elevated ? "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;RC;;;OW)"
                                                                : "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)",
                                                       SDDL_REVISION_1, &security, 0);
  return security;
}

// A file's removal. A read-only one has its attribute cleared first, unless another name
// shares the file (a hard link, maybe outside the folder, whose attribute this is too):
// that one stays.
static void RemoveFile(const WCHAR* path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    BY_HANDLE_FILE_INFORMATION facts;
    int shared = !GetFileInformationByHandle(file, &facts) || facts.nNumberOfLinks != 1;
    CloseHandle(file);
    if (shared) return;
    SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  DeleteFileW(path);  // one still in use stays
}

// Removes what the folder path names holds, path being a "\\?\" path in a buffer of
// LONG_ROOM units: names that plain paths change (a dot or blank at the end, a device
// name such as "aux.txt") are reached, and trees of any depth within the longest path,
// level after level with no recursion. Each folder is held open while it is emptied,
// without sharing deletion, so that it cannot be swapped for a link meanwhile; levels holds
// its handle and its search's, two for each level. A link or junction is removed itself
// and never entered.
static void RemoveContents(WCHAR* path, HANDLE* levels) {
  WIN32_FIND_DATAW found;
  int depth = 0;
  int length = lstrlenW(path);
  for (;;) {
    // Enter the folder that path names.
    HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    BY_HANDLE_FILE_INFORMATION facts;
    HANDLE search = INVALID_HANDLE_VALUE;
    if (GetFileInformationByHandle(folder, &facts) &&
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_DIRECTORY &&
        length + 2 < LONG_ROOM) {
      lstrcpyW(path + length, L"\\*");
      search = FindFirstFileW(path, &found);
      path[length] = 0;
    }
    int entry = search != INVALID_HANDLE_VALUE;  // found holds an entry not yet handled
    int done = !entry;  // the folder that path names is done with
    if (entry) {
      levels[2 * depth] = folder;
      levels[2 * depth + 1] = search;
      depth++;
    } else {
      CloseHandle(folder);
    }
    for (;;) {
      if (!done && !entry && !FindNextFileW(levels[2 * depth - 1], &found)) {
        depth--;
        FindClose(levels[2 * depth + 1]);
        CloseHandle(levels[2 * depth]);
        done = 1;
      }
      if (done) {
        // The private folder itself is removed by the caller; a folder below it here,
        // and its own folder's listing goes on.
        if (!depth) return;
        RemoveDirectoryW(path);
        while (path[--length] != '\\') {
        }
        path[length] = 0;
        done = 0;
        continue;
      }
      entry = 0;
      const WCHAR* name = found.cFileName;
      int nameLength = lstrlenW(name);
      if ((name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) || length + 1 + nameLength >= LONG_ROOM)
        continue;
      path[length] = '\\';
      lstrcpyW(path + length + 1, name);
      DWORD attributes = found.dwFileAttributes;
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        length += 1 + nameLength;
        break;
      }
      // A link goes itself; what it points to is never touched.
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveFile(path, attributes);
      else if (!RemoveDirectoryW(path)) DeleteFileW(path);
      path[length] = 0;
    }
  }
}

// Removes a private folder, given by its full path, and what it holds, as far as it can.
static void RemoveFolder(const WCHAR* folder) {
  WCHAR* path = (WCHAR*)OsAlloc(LONG_ROOM * (sizeof(WCHAR) + sizeof(HANDLE)));
  if (path) {
    // The temporary folder's variables hold a full path; a network path keeps its plain
    // form.
    lstrcpyW(path, folder[0] == '\\' ? L"" : L"\\\\?\\");
    lstrcatW(path, folder);
    RemoveContents(path, (HANDLE*)(path + LONG_ROOM));
    OsFree(path);
  }
  RemoveDirectoryW(folder);
}

void RemovePrivateFolder() {
  if (!privateFolder[0]) return;
  CloseHandle(folderMark);
  RemoveFolder(privateFolder);
  privateFolder[0] = 0;
}

// Removes what earlier runs left in the temporary folder base (a wide path in a buffer of
// WIDE_ROOM units, which it changes): folders named "~bv" and 8 hex digits that carry a mark no run holds any more (a
// crash, a kill or a power cut ended theirs). A folder without the mark, a held mark or
// a link is left alone; the mark goes first, so a folder is only ever removed by the run
// that deleted its mark.
static void RemoveStaleFolders(WCHAR* base) {
  WIN32_FIND_DATAW found;
  static_assert(PATH_SIZE + 24 <= WIDE_ROOM, "a temporary folder's path leaves room for the names appended");
  int length = lstrlenW(base);
  lstrcpyW(base + length, L"\\~bv*");
  HANDLE search = FindFirstFileW(base, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const WCHAR* name = found.cFileName;
    int ours = (found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
                   FILE_ATTRIBUTE_DIRECTORY &&
               !name[11];
    for (int i = 3; i < 11; i++) {
      unsigned c = name[i] | 0x20;  // digits keep their values
      ours &= (c - '0' < 10) | (c - 'a' < 6);
    }
    if (!ours) continue;
    lstrcpyW(base + length + 1, name);
    lstrcatW(base, MARK_NAME);
    int unheld = DeleteFileW(base);
    base[length + 12] = 0;
    if (unheld) RemoveFolder(base);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

int MakePrivateFolder() {
  char base[PATH_SIZE], path[PATH_SIZE];
  if (!ChooseTempFolder(base)) return 0;
  // The descriptor lives until the process ends: the folder is made once.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, PrivateSecurity(), FALSE};
  if (*ToWide(base, wideText)) RemoveStaleFolders(wideText);
  for (int i = 0; i < FOLDER_TRIES; i++) {
    uint32_t random;
    // CreateDirectoryW fails on a name that exists, a link planted there included: the
    // folder the run uses is always one it made itself.
    if (!OsRandom(&random, sizeof random) ||
        !FormatText(path, sizeof path, "%s\\~bv%08lx", base, (unsigned long)random) ||
        !*ToWide(path, wideText) || lstrlenW(wideText) >= WINDOWS_PATH_SIZE)
      return 0;
    if (CreateDirectoryW(wideText, &attributes)) {
      lstrcpyW(privateFolder, wideText);
      // The mark, hidden from a program that lists its folder; without it the folder is
      // only not recognised after a crash.
      lstrcatW(wideText, MARK_NAME);
      folderMark = CreateFileW(wideText, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0);
      CopyText(ctx.unzipFolder, path, PATH_SIZE);
      return 1;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
  }
  return 0;
}

// Where the program is: its stored path joined to the unzip folder; 0 when it does not fit.
static int ProgramPath(char* path) {
  CopyText(path, ctx.unzipFolder, PATH_SIZE);
  return AppendBackslash(path, PATH_SIZE) && AppendText(path, runProgram, PATH_SIZE);
}

// The engine's note that an entry's file took its name: the program counts as written by
// this run when that file is the program's own. Either separator stands for the other
// (the unzip folder may be typed with "/"); letters beyond ASCII are compared as they are,
// ASCII letters in either case: the builder accepts a program's name only so.
void NoteProgramPlaced() {
  char path[PATH_SIZE];
  if (!ProgramPath(path)) return;
  for (const char *a = path, *b = ctx.entryName;; a++, b++) {
    char x = *a, y = *b;
    if (x != y && !(IsSeparator(x) && IsSeparator(y)) && ((x ^ y) != 0x20 || (uint8_t)((x | 0x20) - 'a') > 'z' - 'a'))
      return;
    if (!x) break;
  }
  programPlaced = 1;
}

// The port that hears of the processes in the program's job; 0 when the run waits for
// the program alone. The job lives until the process ends.
static HANDLE jobPort;

// Starts the file by its full path, never through a search or a command interpreter, with
// the unzip folder as its current folder, in a job of its own when every process it starts
// is waited for. A program whose manifest asks for administrator rights is started
// through the shell, so that Windows asks the person: that one is waited for alone.
// Returns the process, or 0 with the error in GetLastError.
static HANDLE StartProgram(const WCHAR* path, WCHAR* command, const WCHAR* arguments, const WCHAR* folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // Created suspended, the program starts no other process before its job holds it.
  if (CreateProcessW(path, command, 0, 0, FALSE, CREATE_SUSPENDED, 0, folder, &startup, &process)) {
    if (Sfx().extensions & SFXX_WAIT_TREE) {
      // Where the system cannot (no jobs, or a job of ours that cannot hold another), the
      // program alone is waited for: a job or port not made (null) fails the calls that
      // take it, and a null port is never waited on.
      JOBOBJECT_ASSOCIATE_COMPLETION_PORT link = {0, CreateIoCompletionPort(INVALID_HANDLE_VALUE, 0, 0, 1)};
      HANDLE job = CreateJobObjectW(0, 0);
      // A process started with CREATE_BREAKAWAY_FROM_JOB (a setup that starts the installed
      // application so) leaves the job and is not waited for, rather than failing to start.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      if (SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link, sizeof link) &&
          AssignProcessToJobObject(job, process.hProcess))
        jobPort = link.CompletionPort;
    }
    ResumeThread(process.hThread);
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
  int fits = ProgramPath(path);
  // The command line: the quoted path, the stored arguments, then those passed on, in
  // UTF-8 first: up to three bytes for each unit Windows takes.
  WCHAR* command = (WCHAR*)OsAlloc(2 * COMMAND_UNITS * sizeof(WCHAR));
  char* text = (char*)OsAlloc(3 * COMMAND_UNITS);
  HANDLE process = 0;
  int why = MSG_CANNOT_START;
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  if (!programPlaced) {
    // A file of that name that this run did not write (the user kept the one there) is
    // not the archive's program: it is never started.
    why = MSG_PROGRAM_NOT_UNZIPPED;
  } else if (!command || !text) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (fits && FormatText(text, 3 * COMMAND_UNITS, "%s%s%s", runArguments, *runArguments && passed && *passed ? " " : "",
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
    FormatText(message, sizeof message, GetMessageText(why), path, (unsigned)error);
    ShowMessage(message, MB_ICONERROR);
    return 2;
  }
  WaitForSingleObject(process, INFINITE);
  // Then the processes it started, until the job tells that it holds none.
  DWORD message;
  ULONG_PTR key;
  OVERLAPPED* data;
  while (jobPort && GetQueuedCompletionStatus(jobPort, &message, &key, &data, INFINITE) &&
         message != JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
  }
  DWORD code = 2;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return (int)code;
}
