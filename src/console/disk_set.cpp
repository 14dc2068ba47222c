// Spanned sets read from folders: the disk changer behind brivel-extract's set mode.
#include "console/disk_set.h"
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>
#include "platform/posix/drive_map.h"
#include "platform/text.h"
#include "resources/messages.h"
#include "unzip/context.h"

namespace {

const char DRIVE[] = "A:";
const unsigned DRIVE_REMOVABLE = 2;

std::vector<std::string> disks;  // host folder of each disk, disk 1 first

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void Insert(unsigned number) {
  OsMapDrive(DRIVE, disks[number - 1].c_str(), DRIVE_REMOVABLE, DiskLabel(number).c_str());
}

}  // namespace

// Disks are the consecutive folders named by DiskFolderName(1), (2), ... under folder; the first
// missing one ends the set, so a gap drops every later disk. On success disk 1 is in drive A: and
// selfPath is "A:\" plus its one .EXE name; on failure error says why and 0 is returned.
int ConsoleOpenDiskSet(const char* folder, std::string& selfPath, std::string& error) {
  disks.clear();
  for (unsigned n = 1; n < 0xFFFF && IsFolder(std::string(folder) + "/" + DiskFolderName(n)); n++)
    disks.push_back(std::string(folder) + "/" + DiskFolderName(n));
  if (disks.empty()) {
    error = std::string(folder) + " holds no spanned set (no folder disk1)";
    return 0;
  }
  // The self-extractor is the one .EXE file on disk 1.
  std::string exe;
  // If disk 1 cannot be opened, exe stays empty and the "no .EXE file" error below is given.
  if (DIR* d = opendir(disks[0].c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // A name of just ".exe" is not counted; the match ignores case.
      if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) {
        if (!exe.empty()) {
          error = disks[0] + " holds more than one .EXE file";
          closedir(d);
          return 0;
        }
        exe = name;
      }
    }
    closedir(d);
  }
  if (exe.empty()) {
    error = disks[0] + " holds no .EXE file";
    return 0;
  }
  Insert(1);
  selfPath = std::string(DRIVE) + "\\" + exe;
  return 1;
}

// Returns the set's folder when path's own folder is named DiskFolderName(1), "/" when that folder
// sits at the root, and "" otherwise or when realpath fails.
std::string DiskSetOfFile(const char* path) {
  char* full = realpath(path, nullptr);
  std::string folder = full ? full : "";
  free(full);
  size_t cut = folder.rfind('/');
  folder.erase(cut == std::string::npos ? 0 : cut);  // the file's folder
  cut = folder.rfind('/');
  if (cut == std::string::npos || folder.compare(cut + 1, std::string::npos, DiskFolderName(1)) != 0) return "";
  return cut ? folder.substr(0, cut) : "/";
}

void ConsoleCloseDiskSet() {
  disks.clear();
}

// The prompt must equal, exactly, the insert-disk or wrong-label message formatted for some disk
// n; the first match puts disk n in the drive. An empty prompt never matches.
int ConsoleInsertAskedDisk(const char* prompt) {
  for (unsigned n = 1; n <= disks.size(); n++) {
    char asked[MESSAGE_SIZE];
    FormatText(asked, sizeof asked, GetMessageText(MSG_INSERT_DISK), (int)n, DRIVE);
    char unlabelled[MESSAGE_SIZE];
    FormatText(unlabelled, sizeof unlabelled, GetMessageText(MSG_WRONG_LABEL), (int)n);
    if (TextLength(prompt) && (strcmp(prompt, asked) == 0 || strcmp(prompt, unlabelled) == 0)) {
      Insert(n);
      return 1;
    }
  }
  return 0;
}
