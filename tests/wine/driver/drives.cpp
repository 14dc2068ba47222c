// Drive letters for the Wine tests: a drive defined (or redefined) on a Unix folder through
// Wine's mount manager, as its configuration tool does. Wine reads a drive's volume label
// (the file .windows-label in the folder) when the drive is defined, so redefining the
// drive on another folder is how a test changes the disk in it.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Wine's request to define a drive, followed by the mount point as a Unix path.
struct UnixDriveRequest {
  ULONG size;
  ULONG type;
  ULONG fsType;
  DWORD serial;
  ULONGLONG unixDevice;
  WCHAR letter;
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};

const DWORD DEFINE_UNIX_DRIVE = ('m' << 16) | (3 << 14) | (32 << 2);  // buffered, read and write

}  // namespace

// folder empty: the drive is removed. Returns an error text, empty on success.
std::string DefineUnixDrive(wchar_t letter, const std::string& folder, UINT type) {
  std::vector<char> request(sizeof(UnixDriveRequest) + folder.size() + 1, 0);
  UnixDriveRequest* r = reinterpret_cast<UnixDriveRequest*>(request.data());
  r->size = (ULONG)request.size();
  r->type = folder.empty() ? DRIVE_NO_ROOT_DIR : type;
  r->letter = (WCHAR)(letter | 0x20);
  if (!folder.empty()) {
    r->mountPointOffset = sizeof(UnixDriveRequest);
    folder.copy(request.data() + sizeof(UnixDriveRequest), folder.size());
  }
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE) return "cannot open the mount manager: " + std::to_string(GetLastError());
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(manager, DEFINE_UNIX_DRIVE, request.data(), (DWORD)request.size(), nullptr, 0,
                            &returned, nullptr);
  DWORD error = GetLastError();
  CloseHandle(manager);
  return ok ? "" : "defining the drive failed: " + std::to_string(error);
}
