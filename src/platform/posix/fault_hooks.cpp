// The tests' hooks of the POSIX platform layer (os_test_hooks.h).
#include "platform/posix/os_test_hooks.h"
#include "platform/posix/posix_state.h"

FaultHooks& Faults() {
  static FaultHooks faults;
  return faults;
}

void OsFailWritesAfter(int64_t bytes) { Faults().writeAllowance = bytes; }
void OsFailReadsAfter(int64_t bytes) { Faults().readAllowance = bytes; }
void OsFailMakeFolder(const char* hostPath) { Faults().failFolder = hostPath ? hostPath : ""; }
void OsSetWindowsFolder(const char* path) { Faults().windowsFolder = path ? path : ""; }
void OsQueueRandom(const uint32_t* values, int count) { Faults().randomValues.assign(values, values + count); }

void OsResetTestHooks() {
  OsClearDriveMap();
  Faults() = FaultHooks();
}
