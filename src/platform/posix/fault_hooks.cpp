// The tests' hooks of the POSIX platform layer (os_test_hooks.h).
#include "platform/posix/os_test_hooks.h"
#include "platform/posix/posix_state.h"

#include <sys/stat.h>

FaultHooks& Faults() {
  // A function-local static gives every part of the layer the same hooks, built on first use.
  static FaultHooks faults;
  return faults;
}

void OsFailWritesAfter(int64_t bytes) { Faults().writeAllowance = bytes; }
void OsFailReadsAfter(int64_t bytes) { Faults().readAllowance = bytes; }
void OsFailMakeFolder(const char* hostPath) { Faults().failFolder = hostPath ? hostPath : ""; }
void OsSetWindowsFolder(const char* path) { Faults().windowsFolder = path ? path : ""; }
// Replaces any values already queued rather than adding to them.
void OsQueueRandom(const uint32_t* values, int count) { Faults().randomValues.assign(values, values + count); }

int OsSetTestZone(const char* hostPath, const std::string& zone) {
  struct stat st;
  if (stat(hostPath, &st) != 0) return 0;
  // Keyed by device and inode, so the zone stays with the file through a rename. Setting it again
  // replaces the old zone.
  Faults().zones[FileIdentity(st.st_dev, st.st_ino)] = zone;
  return 1;
}

bool OsTestZone(const char* hostPath, std::string* zone) {
  struct stat st;
  if (stat(hostPath, &st) != 0) return false;
  auto found = Faults().zones.find(FileIdentity(st.st_dev, st.st_ino));
  if (found == Faults().zones.end()) return false;
  if (zone) *zone = found->second;
  return true;
}

void OsResetTestHooks() {
  OsClearDriveMap();
  // A fresh FaultHooks puts both allowances back to -1 and empties the folders, the queued values
  // and the zones.
  Faults() = FaultHooks();
}
