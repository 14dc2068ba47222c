// The drive map: drive letters, UNC shares and volume labels stood in for by host
// folders, and the host path of an engine path. "\\" becomes "/"; a path on an unmapped
// drive or share names nothing, as on a machine without that drive.
#include "platform/posix/drive_map.h"
#include "platform/os.h"
#include "platform/posix/posix_state.h"
#include "platform/text.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

namespace {

struct DriveEntry {
  std::string name;    // "C:" or "\\server\share", separators as "\\"
  std::string folder;  // host folder; empty: the drive has no root
  unsigned type;
  std::string label;  // empty: a disk without a label
};

std::vector<DriveEntry> drives;

std::string NormalName(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

const DriveEntry* FindDrive(const std::string& name) {
  for (const DriveEntry& d : drives)
    if (strcasecmp(d.name.c_str(), name.c_str()) == 0) return &d;
  return nullptr;
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits a path into its drive or share ("C:", "\\server\share"; empty for none) and the
// rest.
void SplitRoot(const char* path, std::string& root, const char*& rest) {
  root.clear();
  rest = path;
  if (IsDriveLetter(path[0]) && path[1] == ':') {
    root.assign(path, 2);
    rest = path + 2;
  } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    const char* p = path + 2;
    while (*p && !IsSeparator(*p)) p++;  // server
    if (*p) p++;
    while (*p && !IsSeparator(*p)) p++;  // share
    root = NormalName(std::string(path, p - path).c_str());
    rest = p;
  }
}

}  // namespace

int OsHostPath(const char* path, char* out, uint32_t size) {
  std::string root;
  const char* rest;
  SplitRoot(path, root, rest);
  std::string host;
  if (!root.empty()) {
    const DriveEntry* drive = FindDrive(root);
    if (!drive || drive->folder.empty()) return 0;
    host = drive->folder;
    if (*rest && !IsSeparator(*rest)) host += '/';  // "C:name" is relative to the root
  }
  for (const char* p = rest; *p; p++) host += *p == '\\' ? '/' : *p;
  if (host.size() + 1 > size) return 0;
  memcpy(out, host.c_str(), host.size() + 1);
  return 1;
}

bool HostPath(const char* path, std::string& out) {
  char buffer[4096];
  if (!OsHostPath(path, buffer, sizeof buffer)) return false;
  out = buffer;
  return true;
}

unsigned OsDriveType(const char* root) {
  std::string name;
  const char* rest;
  SplitRoot(root, name, rest);
  if (name.empty()) return 1;
  const DriveEntry* drive = FindDrive(name);
  return drive ? drive->type : 1;  // 1: the root does not exist
}

int OsVolumeLabel(const char* root, char* label, uint32_t size) {
  std::string name;
  const char* rest;
  SplitRoot(root, name, rest);
  const DriveEntry* drive = name.empty() ? nullptr : FindDrive(name);
  if (!drive || drive->folder.empty() || size == 0) return 0;
  if (drive->label.size() + 1 > size) return 0;
  memcpy(label, drive->label.c_str(), drive->label.size() + 1);
  return 1;
}

void OsMapDrive(const char* name, const char* folder, unsigned type, const char* label) {
  std::string key = NormalName(name);
  for (size_t i = 0; i < drives.size(); i++)
    if (strcasecmp(drives[i].name.c_str(), key.c_str()) == 0) drives.erase(drives.begin() + i--);
  drives.push_back({key, folder ? folder : "", type, label ? label : ""});
}

void OsClearDriveMap() {
  drives.clear();
}
