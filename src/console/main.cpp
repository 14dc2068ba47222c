// brivel-extract: unpacks a Brivel self-extractor with the same engine as the stub.
//   brivel-extract [-d FOLDER] [-o] [-p PASSWORD] FILE
// Exit code: 0 done, 1 cancelled by the user, 2 an error was shown.
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <string>
#include "console/console.h"
#include "console/disk_set.h"
#include <sys/stat.h>
#include "resources/messages.h"
#include "stub/startup.h"
#include "platform/text.h"
#include "ui/ui_ops.h"
#include "unzip/context.h"

static int Usage() {
  fprintf(stderr,
          "usage: brivel-extract [-d FOLDER] [-o] [-p PASSWORD] FILE|SETFOLDER\n"
          "  -d FOLDER    unzip into FOLDER (made if missing; default: the current folder)\n"
          "  -o           overwrite existing files without asking\n"
          "  -p PASSWORD  password for encrypted entries\n"
          "SETFOLDER: a spanned set as brivel-make writes it, one sub-folder per disk\n"
          "(disk1, disk2, ...); the disks are put in as they are asked for.\n"
          "Questions are answered from standard input.\n");
  return 2;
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
  memset(line, 0, sizeof line);
  return !password.empty();
}

int main(int argc, char** argv) {
  const char* folder = ".";
  const char* password = nullptr;
  const char* file = nullptr;
  int overwrite = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "-d") == 0 && i + 1 < argc) folder = argv[++i];
    else if (strcmp(a, "-p") == 0 && i + 1 < argc) password = argv[++i];
    else if (strcmp(a, "-o") == 0) overwrite = 1;
    else if (a[0] == '-' && a[1]) return Usage();
    else if (!file) file = a;
    else return Usage();
  }
  if (!file) return Usage();
  if (strlen(folder) > 260 || !folder[0]) {
    fprintf(stderr, "brivel-extract: the folder name is empty or longer than 260 characters\n");
    return 2;
  }

  ConsoleUseStreams(stdin, stderr, stdout);
  ConsoleCatchInterrupt();
#ifndef _WIN32
  // A folder is a spanned set: one sub-folder per disk.
  std::string setSelf;
  struct stat info;
  if (stat(file, &info) == 0 && S_ISDIR(info.st_mode)) {
    std::string error;
    if (!ConsoleOpenDiskSet(file, setSelf, error)) {
      fprintf(stderr, "brivel-extract: %s\n", error.c_str());
      return 2;
    }
    file = setSelf.c_str();
  }
#endif
  int code = OpenSelfExtractor(file);
  if (code == 0 && !ShowStartupMessage()) code = 1;
  if (code == 0) {
    overwrite |= ctx.overwrite;  // the builder's default
    std::string typed;
    if (password) SetPassword(password);
    else if (ctx.encrypted && AskPassword(typed)) SetPassword(typed.c_str());
    else if (ctx.encrypted) code = 1;
    std::fill(typed.begin(), typed.end(), 0);
  }
  if (code == 0) {
    code = RunUnzip(folder, overwrite);
    char text[MESSAGE_SIZE];
    if (code == 0) {
      FormatText(text, sizeof text, GetMessageText(21), ctx.filesDone);
      printf("%s\n", text);
    } else {
      fprintf(stderr, "%s\n", GetMessageText(13));
    }
  }
  CloseSelfExtractor();
  return code;
}
