// brivel-probe: the program that the installer tests put into an archive for the
// self-extractor to start, and a reader of what Windows sees in a built executable.
//
//   brivel-probe.exe [ARGS...]        record how it was started, then do what the
//                                     environment asks
//   brivel-probe.exe inspect FILE     print FILE's icons, version and manifest
//   brivel-probe.exe hold FILE READY WATCH MS
//                                     hold FILE open as a scanner does, without
//                                     FILE_SHARE_DELETE: make READY once it is held,
//                                     wait until a name matching WATCH (a pattern such
//                                     as "C:\\out\\~bv*") exists, hold MS milliseconds
//                                     more and close it. Exit 0; 1 when WATCH never
//                                     appeared within a minute; 3 when FILE could not
//                                     be opened
//
// Started normally, it appends one JSON object as one UTF-8 line to the file named by
// BRIVEL_PROBE_RECORD (nothing is written without it), so that several runs can share a
// record file. The other variables it reads:
//   BRIVEL_PROBE_EXIT   its exit code, decimal, 0 to 4294967295 (default 0). A value that
//                       is not such a number ends it with 2 and an entry in "errors".
//   BRIVEL_PROBE_LINK   a folder: it makes "outside-link" in its current folder pointing
//                       there, a directory junction or else a directory symbolic link.
//   BRIVEL_PROBE_HOLD   seconds: it makes "held.txt" in its current folder, open with no
//                       sharing, and leaves it open in a child copy of itself that lives
//                       that long after this one has ended.
//   BRIVEL_PROBE_HOLD_FILE  with BRIVEL_PROBE_HOLD: the file to make and hold in place of
//                       "held.txt" (its folder must exist).
//   BRIVEL_PROBE_CHILD  a file: it starts a child copy of itself in its current folder, with
//                       no handles of its own, that writes "done" to that file at its end.
//   BRIVEL_PROBE_CHILD_WAIT  what the child waits for before that: a number of seconds
//                       (default 3), or a file that must appear.
//   BRIVEL_PROBE_CHILD_BREAKAWAY  when set, the child is started with
//                       CREATE_BREAKAWAY_FROM_JOB.
//   BRIVEL_PROBE_KILL_PARENT  when set, it ends the process that started it with
//                       TerminateProcess (exit code 9) once the record is written, as a
//                       crash or a kill would.
//   BRIVEL_PROBE_AWKWARD  a file outside: it makes, through "\\?\" paths, names that plain
//                       paths cannot reach in its current folder: "aux.txt", "x.", "y ", a
//                       read-only "ro.txt", a chain of DEEP_LEVELS folders "level-of-a-long-
//                       folder-name" (longer than MAX_PATH) with "bottom.txt" at its end, and
//                       "linked.txt", a hard link to that file.
//
// The record's fields:
//   "pid"       its process id
//   "module"    its own path (GetModuleFileNameW)
//   "cwd"       its current folder
//   "unix_cwd"  the current folder as a Unix path under Wine, else null
//   "temp"      the temporary folder (GetTempPathW)
//   "cmdline"   GetCommandLineW() as it is
//   "args"      the command line split by CommandLineToArgvW, the program first
//   "files"     everything below the current folder when it started: relative paths with
//               "/", a folder's ending in "/", sorted by code point; a reparse point (a
//               junction, a link) is listed as a folder but not entered
//   "link"      null without BRIVEL_PROBE_LINK, else {"target": full path, "kind":
//               "junction"|"symlink"|"none", "junction_error", "symlink_error"}, an error
//               being null or text such as "error 5"
//   "hold"      null without BRIVEL_PROBE_HOLD, else {"seconds", "pid": the child's or
//               null, "error": null or text}
//   "child"     null without BRIVEL_PROBE_CHILD, else {"pid": the child's or null, "error"}
//   "parent"    its parent's process id, or null
//   "awkward"   null without BRIVEL_PROBE_AWKWARD, else {"errors": what could not be made,
//               as text}
//   "security"  {"user": its token's user SID, "elevated": its token's elevation (true,
//               false, null where the system cannot tell), "folder" and "module": the owner
//               and DACL of its current folder and of its own file in SDDL, or "error N"}
//   "exit"      the exit code it ends with
//   "errors"    what else went wrong, as text
//
// "inspect" prints one line to standard output and exits 0, or 2 with {"file", "error"}
// when FILE cannot be read as a program. The fields, each null when FILE has no such part:
//   "icons"     {"count": ExtractIconExW's count, "groups": the number of icon groups,
//               "first_group": null or {"id", "images": [...]}}, each image {"width",
//               "height" (256 for 0), "colors", "planes", "bit_count", "bytes" (the size
//               the group gives), "id", "image_bytes" and "crc32" of the RT_ICON resource
//               (null when missing), "decoded": [width, height] as the system reads the
//               image, or null}
//   "version"   {"translation": "040904b0" (lower case) or null, "strings": {KEY: text or
//               null} for ProductName, CompanyName, FileDescription, FileVersion,
//               ProductVersion, LegalCopyright and OriginalFilename (null without a
//               translation), "file_version" and "product_version": [a, b, c, d] from the
//               fixed file info (null without one)}
//   "manifest"  {"text", "level": requestedExecutionLevel's level or null} of RT_MANIFEST 1
#include <windows.h>
#include <shellapi.h>
#include <winioctl.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "../driver/json_text.h"

namespace {

// ---- JSON --------------------------------------------------------------------------------


std::string Num(unsigned long long v) { return std::to_string(v); }

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + items[i];
  return out + "]";
}

// Fields given as "\"name\":value" pieces.
std::string Object(const std::vector<std::string>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); i++) out += (i ? "," : "") + fields[i];
  return out + "}";
}

std::string Field(const char* name, const std::string& value) {
  return Quote(std::string(name)) + ":" + value;
}

std::string ErrorText(DWORD code) { return "error " + Num(code); }

std::string OrNull(const std::string& text) { return text.empty() ? "null" : Quote(text); }

// ---- Windows strings ---------------------------------------------------------------------

std::wstring EnvironmentValue(const wchar_t* name, bool* present) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  *present = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (n == 0) return std::wstring();
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(n);
  return value;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring CurrentFolder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring path(n, L'\0');
  path.resize(GetCurrentDirectoryW(n, &path[0]));
  return path;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), n, &full[0], nullptr));
  return full;
}

// A folder and a name joined by one backslash ("C:\" keeps its own).
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L"\\" + name;
}

// The Unix name Wine gives a path; empty outside Wine.
std::string UnixPath(const std::wstring& path) {
  typedef char*(__cdecl * UnixNameCall)(const wchar_t*);
  auto call = (UnixNameCall)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                   "wine_get_unix_file_name");
  if (!call) return std::string();
  char* name = call(path.c_str());
  if (!name) return std::string();
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// ---- the record --------------------------------------------------------------------------

// Every file and folder below FOLDER, as "/"-separated paths relative to it after PREFIX.
void ListBelow(const std::wstring& folder, const std::string& prefix,
               std::vector<std::string>& found) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(Join(folder, L"*").c_str(), FindExInfoBasic, &fd,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string relative = prefix + Utf8(name);
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      found.push_back(relative);
      continue;
    }
    found.push_back(relative + "/");
    // A junction or link may lead anywhere, even back up: its target is not ours to list.
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      ListBelow(Join(folder, name), relative + "/", found);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

bool IsReparsePoint(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A mount point's reparse data: the tag's header, then the substitute name ("\??\C:\dir",
// what the system follows) and the print name ("C:\dir", what it shows), each ended by a
// NUL that the lengths leave out.
std::vector<BYTE> MountPointData(const std::wstring& target) {
  std::wstring substitute = L"\\??\\" + target;
  WORD substituteBytes = (WORD)(substitute.size() * sizeof(wchar_t));
  WORD printBytes = (WORD)(target.size() * sizeof(wchar_t));
  WORD names = (WORD)(substituteBytes + printBytes + 2 * sizeof(wchar_t));
  WORD header[4] = {0, substituteBytes, (WORD)(substituteBytes + sizeof(wchar_t)), printBytes};
  std::vector<BYTE> data(8 + sizeof header + names, 0);
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  WORD dataLength = (WORD)(sizeof header + names);
  memcpy(&data[0], &tag, 4);
  memcpy(&data[4], &dataLength, 2);
  memcpy(&data[8], header, sizeof header);
  memcpy(&data[16], substitute.data(), substituteBytes);
  memcpy(&data[16 + header[2]], target.data(), printBytes);
  return data;
}

// Makes LINK a directory junction to TARGET; empty text on success, else why not.
std::string MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return ErrorText(GetLastError());
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  std::string error;
  if (h == INVALID_HANDLE_VALUE) {
    error = ErrorText(GetLastError());
  } else {
    std::vector<BYTE> data = MountPointData(target);
    DWORD returned = 0;
    if (!DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), (DWORD)data.size(), nullptr,
                         0, &returned, nullptr))
      error = ErrorText(GetLastError());
    CloseHandle(h);
  }
  if (error.empty() && !IsReparsePoint(link)) error = "reported success, made no reparse point";
  if (!error.empty()) RemoveDirectoryW(link.c_str());
  return error;
}

std::string MakeSymbolicLink(const std::wstring& link, const std::wstring& target) {
  DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  BOOL made = CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
  // Windows before the unprivileged flag refuses it as a bad parameter.
  if (!made && GetLastError() == ERROR_INVALID_PARAMETER)
    made = CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  if (!made) return ErrorText(GetLastError());
  if (!IsReparsePoint(link)) return "reported success, made no reparse point";
  return std::string();
}

std::string MakeLink(const std::wstring& cwd, const std::wstring& targetGiven) {
  std::wstring link = Join(cwd, L"outside-link");
  std::wstring target = FullPath(targetGiven);
  while (target.size() > 3 && target.back() == L'\\') target.pop_back();
  std::string kind = "none";
  std::string junctionError = MakeJunction(link, target);
  std::string symlinkError;
  if (junctionError.empty()) {
    kind = "junction";
  } else {
    symlinkError = MakeSymbolicLink(link, target);
    if (symlinkError.empty()) kind = "symlink";
  }
  return Object({Field("target", Quote(target)), Field("kind", Quote(kind)),
                 Field("junction_error", OrNull(junctionError)),
                 Field("symlink_error", OrNull(symlinkError))});
}

// Opens held.txt unshared and hands it to a child copy that keeps it for SECONDS: the only
// handle the child inherits.
std::string Hold(const std::wstring& cwd, const std::wstring& module, unsigned seconds) {
  std::string error;
  DWORD childPid = 0;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  bool present = false;
  std::wstring file = EnvironmentValue(L"BRIVEL_PROBE_HOLD_FILE", &present);
  if (file.empty()) file = Join(cwd, L"held.txt");
  HANDLE held = CreateFileW(file.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    error = Utf8(file) + ": " + ErrorText(GetLastError());
  } else {
    static const char text[] = "kept open by brivel-probe\r\n";
    DWORD written = 0;
    WriteFile(held, text, sizeof text - 1, &written, nullptr);

    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = sizeof si;
    // No standard handles: the child must not keep the parent's output open.
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<BYTE> list(listSize ? listSize : 1);
    si.lpAttributeList = (LPPROC_THREAD_ATTRIBUTE_LIST)list.data();
    DWORD flags = CREATE_NEW_PROCESS_GROUP;
    if (listSize && InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &listSize) &&
        UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                  &held, sizeof held, nullptr, nullptr))
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    std::wstring cmdline = L"\"" + module + L"\" --keep-open " + std::to_wstring(seconds);
    // The child runs in the system folder, so that held.txt is what it keeps in use here.
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(module.c_str(), &cmdline[0], nullptr, nullptr, TRUE, flags, nullptr,
                       n > 0 && n < MAX_PATH ? system : nullptr, &si.StartupInfo, &pi)) {
      childPid = pi.dwProcessId;
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    } else {
      error = "starting the child: " + ErrorText(GetLastError());
    }
    if (flags & EXTENDED_STARTUPINFO_PRESENT) DeleteProcThreadAttributeList(si.lpAttributeList);
    CloseHandle(held);
  }
  return Object({Field("seconds", Num(seconds)),
                 Field("pid", childPid ? Num(childPid) : "null"),
                 Field("error", OrNull(error))});
}

// Starts the child of BRIVEL_PROBE_CHILD in the current folder; returns the record's field.
std::string StartChild(const std::wstring& module, const std::wstring& file) {
  bool present = false;
  std::wstring wait = EnvironmentValue(L"BRIVEL_PROBE_CHILD_WAIT", &present);
  if (wait.empty()) wait = L"3";
  std::wstring cmdline = L"\"" + module + L"\" --child \"" + wait + L"\" \"" + file + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  EnvironmentValue(L"BRIVEL_PROBE_CHILD_BREAKAWAY", &present);
  DWORD flags = present ? CREATE_BREAKAWAY_FROM_JOB : 0;
  if (!CreateProcessW(module.c_str(), &cmdline[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &si, &pi))
    return Object({Field("pid", "null"), Field("error", Quote(ErrorText(GetLastError())))});
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Object({Field("pid", Num(pi.dwProcessId)), Field("error", "null")});
}

// The child: waits WAIT seconds, or until the file WAIT names exists, then writes FILE.
DWORD RunChild(const std::wstring& wait, const std::wstring& file);

// The id of the process that started this one, or 0.
DWORD ParentId() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

enum { DEEP_LEVELS = 70 };

// Makes the awkward names of BRIVEL_PROBE_AWKWARD; returns what could not be made.
std::string MakeAwkward(const std::wstring& cwd, const std::wstring& outside) {
  std::wstring base = L"\\\\?\\" + FullPath(cwd);
  while (base.back() == L'\\') base.pop_back();
  std::vector<std::string> errors;
  auto failed = [&](const std::wstring& what) {
    errors.push_back(Quote(Utf8(what) + ": " + ErrorText(GetLastError())));
  };
  auto make = [&](const std::wstring& path, DWORD attributes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(path);
    DWORD written = 0;
    WriteFile(h, "awkward\r\n", 9, &written, nullptr);
    CloseHandle(h);
  };
  for (const wchar_t* name : {L"aux.txt", L"x.", L"y "}) make(base + L"\\" + name, FILE_ATTRIBUTE_NORMAL);
  make(base + L"\\ro.txt", FILE_ATTRIBUTE_READONLY);
  std::wstring deep = base;
  for (int i = 0; i < DEEP_LEVELS; i++) {
    deep += L"\\level-of-a-long-folder-name";
    if (!CreateDirectoryW(deep.c_str(), nullptr)) failed(deep);
  }
  make(deep + L"\\bottom.txt", FILE_ATTRIBUTE_NORMAL);
  if (!CreateHardLinkW((base + L"\\linked.txt").c_str(), FullPath(outside).c_str(), nullptr))
    failed(L"linked.txt");
  return Object({Field("errors", List(errors))});
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "null";
  std::string result = Quote(Utf8(text));
  LocalFree(text);
  return result;
}

// The owner and DACL of a file or folder in SDDL, or the error that kept them unread.
std::string SecurityText(const std::wstring& path) {
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), parts, nullptr, 0, &size);
  std::vector<BYTE> sd(size ? size : 1);
  LPWSTR text = nullptr;
  if (!GetFileSecurityW(path.c_str(), parts, sd.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, parts, &text,
                                                            nullptr))
    return Quote(ErrorText(GetLastError()));
  std::string result = Quote(Utf8(text));
  LocalFree(text);
  return result;
}

std::string Security(const std::wstring& cwd, const std::wstring& module) {
  std::string user = "null", elevated = "null";
  HANDLE token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    BYTE buffer[256];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
      user = SidText(((TOKEN_USER*)buffer)->User.Sid);
    TOKEN_ELEVATION elevation;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
      elevated = elevation.TokenIsElevated ? "true" : "false";
    CloseHandle(token);
  }
  return Object({Field("user", user), Field("elevated", elevated), Field("folder", SecurityText(cwd)),
                 Field("module", SecurityText(module))});
}

// A decimal number that fits 32 bits, or false.
bool ParseCount(const std::wstring& text, DWORD* value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + (c - L'0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *value = (DWORD)v;
  return true;
}

void AppendLine(const std::wstring& file, const std::string& line) {
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, line.data(), (DWORD)line.size(), &written, nullptr);
  CloseHandle(h);
}

DWORD Record(int argc, wchar_t** argv) {
  std::wstring module = ModulePath();
  std::wstring cwd = CurrentFolder();
  std::vector<std::string> errors;

  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(Quote(argv[i]));
  std::vector<std::string> files;
  ListBelow(cwd, "", files);
  std::sort(files.begin(), files.end());
  for (std::string& f : files) f = Quote(f);

  bool present = false;
  DWORD exitCode = 0;
  std::wstring exitText = EnvironmentValue(L"BRIVEL_PROBE_EXIT", &present);
  if (present && !ParseCount(exitText, &exitCode)) {
    errors.push_back(Quote("BRIVEL_PROBE_EXIT is not a number from 0 to 4294967295: " +
                           Utf8(exitText)));
    exitCode = 2;
  }

  std::string link = "null";
  std::wstring target = EnvironmentValue(L"BRIVEL_PROBE_LINK", &present);
  if (!target.empty()) link = MakeLink(cwd, target);

  std::string hold = "null";
  std::wstring holdText = EnvironmentValue(L"BRIVEL_PROBE_HOLD", &present);
  DWORD seconds = 0;
  if (present && !ParseCount(holdText, &seconds))
    errors.push_back(Quote("BRIVEL_PROBE_HOLD is not a number of seconds: " + Utf8(holdText)));
  else if (present)
    hold = Hold(cwd, module, seconds);

  std::string child = "null";
  std::wstring childFile = EnvironmentValue(L"BRIVEL_PROBE_CHILD", &present);
  if (!childFile.empty()) child = StartChild(module, childFile);
  DWORD parent = ParentId();

  std::string awkward = "null";
  std::wstring outside = EnvironmentValue(L"BRIVEL_PROBE_AWKWARD", &present);
  if (!outside.empty()) awkward = MakeAwkward(cwd, outside);

  wchar_t temp[MAX_PATH + 1];
  DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp);
  std::string record = Object({
      Field("pid", Num(GetCurrentProcessId())),
      Field("module", Quote(module)),
      Field("cwd", Quote(cwd)),
      Field("unix_cwd", OrNull(UnixPath(cwd))),
      Field("temp", tempLength && tempLength <= MAX_PATH ? Quote(std::wstring(temp, tempLength))
                                                         : "null"),
      Field("cmdline", Quote(GetCommandLineW())),
      Field("args", List(args)),
      Field("files", List(files)),
      Field("link", link),
      Field("hold", hold),
      Field("child", child),
      Field("parent", parent ? Num(parent) : "null"),
      Field("awkward", awkward),
      Field("security", Security(cwd, module)),
      Field("exit", Num(exitCode)),
      Field("errors", List(errors)),
  });
  std::wstring recordFile = EnvironmentValue(L"BRIVEL_PROBE_RECORD", &present);
  if (!recordFile.empty()) AppendLine(recordFile, record + "\n");
  EnvironmentValue(L"BRIVEL_PROBE_KILL_PARENT", &present);
  if (present) {
    HANDLE process = parent ? OpenProcess(PROCESS_TERMINATE, FALSE, parent) : nullptr;
    if (!process || !TerminateProcess(process, 9)) exitCode = 2;
    if (process) CloseHandle(process);
  }
  return exitCode;
}

DWORD RunChild(const std::wstring& wait, const std::wstring& file) {
  DWORD seconds = 0;
  if (ParseCount(wait, &seconds)) {
    Sleep(seconds * 1000);
  } else {
    while (GetFileAttributesW(wait.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  }
  AppendLine(file, "done");
  return 0;
}

// ---- inspect -----------------------------------------------------------------------------

unsigned long Crc32(const BYTE* data, size_t size) {
  unsigned long crc = 0xFFFFFFFFul;
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFFul;
}

// A resource's bytes, or false when the module has none of that type and name.
bool ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type, const BYTE** bytes,
                   DWORD* size) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  *bytes = loaded ? (const BYTE*)LockResource(loaded) : nullptr;
  *size = SizeofResource(module, found);
  return *bytes != nullptr;
}

// The size of the icon the system makes of one RT_ICON image (a bitmap or a PNG).
std::string DecodedSize(const BYTE* bytes, DWORD size) {
  HICON icon = CreateIconFromResourceEx((BYTE*)bytes, size, TRUE, 0x00030000, 0, 0,
                                        LR_DEFAULTCOLOR);
  if (!icon) return "null";
  std::string result = "null";
  ICONINFO info;
  if (GetIconInfo(icon, &info)) {
    BITMAP bm;
    // Without a colour bitmap the mask holds the AND and the XOR halves one above the other.
    HBITMAP shape = info.hbmColor ? info.hbmColor : info.hbmMask;
    if (GetObjectW(shape, sizeof bm, &bm))
      result = "[" + Num(bm.bmWidth) + "," + Num(info.hbmColor ? bm.bmHeight : bm.bmHeight / 2) +
               "]";
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return result;
}

struct GroupNames {
  int count = 0;
  std::wstring firstName;  // a named group's name
  WORD firstId = 0;        // else its number
};

BOOL CALLBACK CountGroup(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  GroupNames* groups = (GroupNames*)param;
  if (groups->count++ == 0) {
    if (IS_INTRESOURCE(name))
      groups->firstId = (WORD)(ULONG_PTR)name;
    else
      groups->firstName = name;
  }
  return TRUE;
}

// One entry of an icon group as the resource holds it: 14 bytes, packed.
std::string GroupImage(HMODULE module, const BYTE* e) {
  WORD planes = (WORD)(e[4] | e[5] << 8), bitCount = (WORD)(e[6] | e[7] << 8);
  DWORD bytes = e[8] | e[9] << 8 | e[10] << 16 | (DWORD)e[11] << 24;
  WORD id = (WORD)(e[12] | e[13] << 8);
  const BYTE* image = nullptr;
  DWORD imageSize = 0;
  bool found = ResourceBytes(module, MAKEINTRESOURCEW(id), (LPCWSTR)RT_ICON, &image, &imageSize);
  return Object({Field("width", Num(e[0] ? e[0] : 256)), Field("height", Num(e[1] ? e[1] : 256)),
                 Field("colors", Num(e[2])), Field("planes", Num(planes)),
                 Field("bit_count", Num(bitCount)), Field("bytes", Num(bytes)),
                 Field("id", Num(id)), Field("image_bytes", found ? Num(imageSize) : "null"),
                 Field("crc32", found ? Num(Crc32(image, imageSize)) : "null"),
                 Field("decoded", found ? DecodedSize(image, imageSize) : "null")});
}

std::string Icons(const std::wstring& file, HMODULE module) {
  UINT count = ExtractIconExW(file.c_str(), -1, nullptr, nullptr, 0);
  GroupNames groups;
  EnumResourceNamesW(module, (LPCWSTR)RT_GROUP_ICON, CountGroup, (LONG_PTR)&groups);
  if (count == 0 && groups.count == 0) return "null";
  std::string first = "null";
  const wchar_t* name =
      groups.firstName.empty() ? MAKEINTRESOURCEW(groups.firstId) : groups.firstName.c_str();
  const BYTE* group = nullptr;
  DWORD size = 0;
  if (groups.count && ResourceBytes(module, name, (LPCWSTR)RT_GROUP_ICON, &group, &size) &&
      size >= 6) {
    // The header: reserved, type (1 for icons), the number of entries that follow.
    WORD entries = (WORD)(group[4] | group[5] << 8);
    std::vector<std::string> images;
    for (WORD i = 0; i < entries && 6 + (i + 1) * 14u <= size; i++)
      images.push_back(GroupImage(module, group + 6 + i * 14));
    first = Object({Field("id", groups.firstName.empty() ? Num(groups.firstId)
                                                          : Quote(groups.firstName)),
                    Field("images", List(images))});
  }
  return Object({Field("count", Num(count)), Field("groups", Num(groups.count)),
                 Field("first_group", first)});
}

std::string VersionNumbers(DWORD high, DWORD low) {
  return "[" + Num(HIWORD(high)) + "," + Num(LOWORD(high)) + "," + Num(HIWORD(low)) + "," +
         Num(LOWORD(low)) + "]";
}

std::string Version(const std::wstring& file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return "null";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return "null";

  std::string fileVersion = "null", productVersion = "null";
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* fixed = (const VS_FIXEDFILEINFO*)value;
    if (fixed->dwSignature == 0xFEEF04BD) {
      fileVersion = VersionNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
      productVersion = VersionNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
  }

  std::string translation = "null", strings = "null";
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
      length >= 4) {
    const WORD* pair = (const WORD*)value;
    wchar_t block[9];
    static const wchar_t hex[] = L"0123456789abcdef";
    DWORD code = (DWORD)pair[0] << 16 | pair[1];
    for (int i = 0; i < 8; i++) block[i] = hex[(code >> (28 - 4 * i)) & 15];
    block[8] = 0;
    translation = Quote(std::wstring(block));
    static const wchar_t* const keys[] = {L"ProductName",    L"CompanyName",
                                          L"FileDescription", L"FileVersion",
                                          L"ProductVersion", L"LegalCopyright",
                                          L"OriginalFilename"};
    std::vector<std::string> fields;
    for (const wchar_t* key : keys) {
      std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + key;
      std::string text = "null";
      if (VerQueryValueW(data.data(), path.c_str(), &value, &length)) {
        // The length counts characters, the ending NUL included when the file has one.
        std::wstring s((const wchar_t*)value, length);
        s.resize(wcsnlen(s.c_str(), s.size()));
        text = Quote(s);
      }
      fields.push_back(Quote(Utf8(key)) + ":" + text);
    }
    strings = Object(fields);
  }
  return Object({Field("translation", translation), Field("strings", strings),
                 Field("file_version", fileVersion), Field("product_version", productVersion)});
}

// The value of the level attribute of the requestedExecutionLevel element, or empty.
std::string ExecutionLevel(const std::string& text) {
  size_t at = text.find("requestedExecutionLevel");
  if (at == std::string::npos) return std::string();
  size_t end = text.find('>', at);
  std::string element = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  for (size_t i = element.find("level"); i != std::string::npos; i = element.find("level", i + 1)) {
    size_t j = i + 5;
    while (j < element.size() && isspace((unsigned char)element[j])) j++;
    if (j >= element.size() || element[j] != '=') continue;
    j++;
    while (j < element.size() && isspace((unsigned char)element[j])) j++;
    if (j >= element.size() || (element[j] != '"' && element[j] != '\'')) continue;
    size_t close = element.find(element[j], j + 1);
    if (close == std::string::npos) return std::string();
    return element.substr(j + 1, close - j - 1);
  }
  return std::string();
}

std::string Manifest(HMODULE module) {
  const BYTE* bytes = nullptr;
  DWORD size = 0;
  if (!ResourceBytes(module, MAKEINTRESOURCEW(1), (LPCWSTR)RT_MANIFEST, &bytes, &size))
    return "null";
  std::string text((const char*)bytes, size);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  // Quote() writes the text through as it is: keep it valid UTF-8 for the reader.
  text = Utf8(Wide(text));
  return Object({Field("text", Quote(text)), Field("level", OrNull(ExecutionLevel(text)))});
}

void Print(const std::string& line) {
  std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), (DWORD)out.size(), &written, nullptr);
}

int Inspect(const std::wstring& given) {
  std::wstring file = FullPath(given);
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    Print(Object({Field("file", Quote(file)), Field("error", Quote(ErrorText(GetLastError())))}));
    return 2;
  }
  std::string icons = Icons(file, module);
  std::string manifest = Manifest(module);
  FreeLibrary(module);
  Print(Object({Field("file", Quote(file)), Field("icons", icons),
                Field("version", Version(file)), Field("manifest", manifest)}));
  return 0;
}

// The "hold" mode: a scanner that opens a newly written file for a moment.
int HoldAsScanner(const wchar_t* file, const wchar_t* ready, const wchar_t* watch, DWORD ms) {
  HANDLE held = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE signal = CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (signal != INVALID_HANDLE_VALUE) CloseHandle(signal);
  int code = 1;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(5)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(watch, &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      code = 0;
      break;
    }
  }
  if (code == 0) Sleep(ms);
  CloseHandle(held);
  return code;
}

}  // namespace

// A windows program, so that a self-extractor starting it opens no console.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  DWORD code;
  DWORD seconds = 0, ms = 0;
  if (argc >= 2 && lstrcmpW(argv[1], L"inspect") == 0) {
    if (argc == 3) {
      code = Inspect(argv[2]);
    } else {
      Print(Object({Field("error", Quote("usage: brivel-probe.exe inspect FILE"))}));
      code = 2;
    }
  } else if (argc == 6 && lstrcmpW(argv[1], L"hold") == 0 && ParseCount(argv[5], &ms)) {
    code = HoldAsScanner(argv[2], argv[3], argv[4], ms);
  } else if (argc == 3 && lstrcmpW(argv[1], L"--keep-open") == 0 &&
             ParseCount(argv[2], &seconds)) {
    // The child of BRIVEL_PROBE_HOLD: the inherited held.txt stays open while it sleeps.
    Sleep(seconds < INFINITE / 1000 ? seconds * 1000 : INFINITE - 1);
    code = 0;
  } else if (argc == 4 && lstrcmpW(argv[1], L"--child") == 0) {
    code = RunChild(argv[2], argv[3]);
  } else {
    code = Record(argc, argv);
  }
  LocalFree(argv);
  return (int)code;
}
