// What the POSIX platform layer's parts share: the host path of an engine path, and the
// faults and values that tests set (os_test_hooks.h). Private to src/platform/posix.
#pragma once
#include <stdint.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A file's identity on its volume: what a Windows stream stays attached to.
typedef std::pair<dev_t, ino_t> FileIdentity;

struct FaultHooks {
  int64_t writeAllowance = -1;  // bytes writes may still store; -1: no limit
  int64_t readAllowance = -1;   // bytes reads may still deliver; -1: no limit
  std::string failFolder;       // a host folder that cannot be made
  std::string windowsFolder;    // what OsWindowsFolder reports
  std::vector<uint32_t> randomValues;  // given out before the system's source
  std::map<FileIdentity, std::string> zones;  // the files' Zone.Identifier streams
};
FaultHooks& Faults();

// The host path of an engine path, through the drive map; false when it names nothing.
bool HostPath(const char* path, std::string& out);
