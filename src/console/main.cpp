// brivel-extract: unpacks a Brivel self-extractor with the same engine as the stub.
//   brivel-extract [-d FOLDER] [-o] [-p PASSWORD] FILE|SETFOLDER
//   brivel-extract -l FILE|SETFOLDER            settings and entries
//   brivel-extract -t [-p PASSWORD] FILE|SETFOLDER   every entry read and checked, nothing written
// Exit code: 0 done, 1 cancelled by the user, 2 an error was shown.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include "console/console.h"
#include "console/disk_set.h"
#include <sys/stat.h>
#include "resources/messages.h"
#include "stub/sfx_header.h"
#include "stub/startup.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "unzip/ui_ops.h"
#include "unzip/context.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <vector>

// The engine takes every path in UTF-8: the arguments are taken again from the wide
// command line, never through the ANSI code page, and a path is widened again for the
// C library's calls.
static std::vector<std::string> arguments;
static std::vector<char*> argumentPointers;

static std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}

static std::wstring Wide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
  out.resize(wcslen(out.c_str()));
  return out;
}

static void TakeArguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;
  for (int i = 0; i < count; i++) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  for (std::string& a : arguments) argumentPointers.push_back(&a[0]);
  argumentPointers.push_back(nullptr);
  argc = count;
  argv = argumentPointers.data();
}

typedef struct _stat PathStat;
static int PathInfo(const char* path, PathStat* info) { return _wstat(Wide(path).c_str(), info); }
static FILE* OpenToRead(const char* path) { return _wfopen(Wide(path).c_str(), L"rb"); }
#else
typedef struct stat PathStat;
static int PathInfo(const char* path, PathStat* info) { return stat(path, info); }
static FILE* OpenToRead(const char* path) { return fopen(path, "rb"); }
#endif

static int Usage(FILE* out) {
  fprintf(out,
          "usage: brivel-extract [-d FOLDER] [-o] [-p PASSWORD] FILE|SETFOLDER\n"
          "       brivel-extract -l FILE|SETFOLDER\n"
          "       brivel-extract -t [-p PASSWORD] FILE|SETFOLDER\n"
          "  -d FOLDER    unzip into FOLDER (made if missing; default: the current folder)\n"
          "  -o           overwrite existing files without asking\n"
          "  -p PASSWORD  password for encrypted entries\n"
          "  -l           list the self-extractor's settings (stub kind and size, flags,\n"
          "               default folder, title, message, info text, integrity CRC and\n"
          "               whether it holds) and its entries (size, compressed size, method,\n"
          "               date and time, encryption: AES-128/-192/-256, yes for the\n"
          "               traditional cipher or no; name); nothing is extracted\n"
          "  -t           test: read every entry as extraction does, checking its password,\n"
          "               its compressed size (the data must end where the next record\n"
          "               starts) and its CRC, writing nothing\n"
          "  -h           show this help\n"
          "  --version    show brivel-extract's version\n"
          "SETFOLDER: a spanned set as brivel-make writes it, one sub-folder per disk\n"
          "(disk1, disk2, ...); the disks are put in as they are asked for. The\n"
          "self-extractor in disk1 stands for its set.\n"
          "Questions are answered from standard input. Exit status: 0 done (for -l and -t:\n"
          "the file is sound), 1 cancelled by the user (never for -l, which asks nothing),\n"
          "2 an error was shown.\n");
  return out == stdout ? 0 : 2;
}

// Reads a password from the input when the archive says it has encrypted entries and
// none was given; an empty line or the end of the input cancels, as the password
// dialog's Cancel does.
static int AskPassword(std::string& password) {
  fprintf(stderr, "Password: ");
  fflush(stderr);
  char line[256];
  if (!fgets(line, sizeof line, stdin)) return 0;
  line[strcspn(line, "\r\n")] = 0;
  password = line;
  WipeText(line);
  return !password.empty();
}

// The self-extractor the engine is to read, named as it names it: the file itself or,
// for a spanned set (given by its folder or by the self-extractor on its disk 1), the
// self-extractor in drive A: with the set's disks behind it. 0 after a message when
// there is none to read.
static int FindSelfExtractor(const char* path, std::string& self) {
  PathStat info;
  FILE* file = nullptr;
  if (PathInfo(path, &info) != 0 || (!S_ISDIR(info.st_mode) && !(file = OpenToRead(path)))) {
    fprintf(stderr, "brivel-extract: cannot open %s: %s\n", path, strerror(errno));
    return 0;
  }
  if (file) fclose(file);
  self = path;
#ifndef _WIN32
  std::string set = S_ISDIR(info.st_mode) ? path : "", error;
  SfxHeader header;
  if (set.empty() && FindSfxHeader(path, &header) && (header.flags & SFXF_SPANNED)) {
    // Its other disks can only be read from the set's folder.
    set = DiskSetOfFile(path);
    if (set.empty()) {
      fprintf(stderr, "brivel-extract: %s is disk 1 of a spanned set; give the set's folder, which holds "
              "one folder per disk (%s, %s, ...)\n", path, DiskFolderName(1).c_str(), DiskFolderName(2).c_str());
      return 0;
    }
  }
  if (!set.empty() && !ConsoleOpenDiskSet(set.c_str(), self, error)) {
    fprintf(stderr, "brivel-extract: %s\n", error.c_str());
    return 0;
  }
#endif
  return 1;
}

int main(int argc, char** argv) {
#ifdef _WIN32
  TakeArguments(argc, argv);
#endif
  const char* folder = ".";
  const char* password = nullptr;
  const char* file = nullptr;
  int overwrite = 0;
  char mode = 'x';  // extract, or 'l' list, 't' test
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "-d") == 0 && i + 1 < argc) folder = argv[++i];
    else if (strcmp(a, "-p") == 0 && i + 1 < argc) password = argv[++i];
    else if (strcmp(a, "-o") == 0) overwrite = 1;
    else if ((strcmp(a, "-l") == 0 || strcmp(a, "-t") == 0) && mode == 'x') mode = a[1];
    else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) return Usage(stdout);
    else if (strcmp(a, "--version") == 0) return puts("brivel-extract " BRIVEL_VERSION) < 0 ? 2 : 0;
    else if (a[0] == '-' && a[1]) return Usage(stderr);
    else if (!file) file = a;
    else return Usage(stderr);
  }
  if (!file) return Usage(stderr);
  std::string self;
  if (!FindSelfExtractor(file, self)) return 2;
  if (mode == 'l') {
    ConsoleUseStreams(nullptr, stderr, nullptr);  // a listing asks nothing
    return ListSelfExtractor(self.c_str(), file, stdout);
  }
  if (Utf16Length(folder, nullptr) > FOLDER_LIMIT || !folder[0]) {
    fprintf(stderr, "brivel-extract: the folder name is empty or longer than %d characters\n",
            (int)FOLDER_LIMIT);
    return 2;
  }

  // A test shows no status lines and asks nothing at start-up.
  ConsoleUseStreams(stdin, stderr, mode == 't' ? nullptr : stdout);
  ConsoleCatchInterrupt();
  int code = OpenSelfExtractor(self.c_str());
  if (code == 0 && mode == 'x' && !ShowStartupMessage()) code = 1;
  if (code == 0) {
    overwrite |= ctx.overwrite;  // the builder's default
    std::string typed;
    if (password) SetPassword(password);
    else if (ctx.encrypted && AskPassword(typed)) SetPassword(typed.c_str());
    else if (ctx.encrypted) code = 1;
    WipeText(&typed[0]);
  }
  if (code == 0 && mode == 't') {
    code = RunTest();
    if (code == 0) printf("%d file(s) tested: no errors\n", (int)ctx.filesDone);
    else fprintf(stderr, "%s\n", GetMessageText(MSG_ABORTED));
  } else if (code == 0) {
    code = RunUnzip(folder, overwrite);
    char text[MESSAGE_SIZE];
    if (code == 0) {
      FormatText(text, sizeof text, GetMessageText(MSG_UNZIPPED_COUNT), ctx.filesDone);
      printf("%s\n", text);
    } else {
      fprintf(stderr, "%s\n", GetMessageText(MSG_ABORTED));
    }
  }
  CloseSelfExtractor();
  return code;
}
