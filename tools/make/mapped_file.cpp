#include "mapped_file.h"

#include <errno.h>

#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string Unreadable(const std::string &path, int reason) { return "cannot read " + path + ": " + ErrorText(reason); }

// A pipe or a device has no bytes that stay put to be mapped.
std::string NotPlain(const std::string &path) { return "cannot read " + path + ": it is not a plain file"; }

// A file is mapped whole, into one free stretch of the address space: a 32-bit builder
// may have none that large even for a file well under 2 GiB.
std::string TooLarge(const std::string &path, uint64_t size) {
  return "cannot read " + path + ": it is " + std::to_string(size) + " bytes, more than this " +
         (sizeof(void *) < 8 ? "32-bit " : "") + "program can map into its address space";
}

// The whole pages within from .. from + length, as offsets from the start of the mapping
// (which starts on a page); the last page of the file counts whole, nothing follows it.
bool WholePages(const MappedFile &m, uint64_t from, uint64_t length, uint64_t page, uint64_t &first,
                uint64_t &end) {
  if (!m.data || from >= m.size) return false;
  uint64_t last = length > m.size - from ? m.size : from + length;
  first = AlignUp(from, page);
  end = last == m.size ? AlignUp(last, page) : last / page * page;
  return first < end;
}

}  // namespace

#ifdef _WIN32

bool MapFile(const std::string &path, MappedFile &m, std::string &error) {
  m = MappedFile{nullptr, 0};
  HANDLE file = CreateFileW(WideName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Unreadable(path, ErrnoOfWindowsError(GetLastError()));
    return false;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error = NotPlain(path);
    CloseHandle(file);
    return false;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) {
    error = Unreadable(path, ErrnoOfWindowsError(GetLastError()));
    CloseHandle(file);
    return false;
  }
  uint64_t size = uint64_t(length.QuadPart);
  // Windows maps no empty file.
  if (size == 0) {
    CloseHandle(file);
    return true;
  }
  if (size > SIZE_MAX) {
    error = TooLarge(path, size);
    CloseHandle(file);
    return false;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  DWORD reason = view ? 0 : GetLastError();
  if (mapping) CloseHandle(mapping);
  CloseHandle(file);
  if (!view) {
    error = reason == ERROR_NOT_ENOUGH_MEMORY ? TooLarge(path, size) : Unreadable(path, ErrnoOfWindowsError(reason));
    return false;
  }
  m.data = static_cast<const uint8_t *>(view);
  m.size = size;
  return true;
}

void UnmapFile(MappedFile &m) {
  if (m.data) UnmapViewOfFile(m.data);
  m = MappedFile{nullptr, 0};
}

// VirtualUnlock on pages that are not locked takes them out of the working set.
void ReleaseMappedRange(const MappedFile &m, uint64_t from, uint64_t length) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  uint64_t first, end;
  if (WholePages(m, from, length, system.dwPageSize, first, end))
    VirtualUnlock(const_cast<uint8_t *>(m.data + first), SIZE_T(end - first));
}

#else

bool MapFile(const std::string &path, MappedFile &m, std::string &error) {
  m = MappedFile{nullptr, 0};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Unreadable(path, errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    error = Unreadable(path, errno);
    close(fd);
    return false;
  }
  uint64_t size = uint64_t(info.st_size);
  bool plain = S_ISREG(info.st_mode);
  if (!plain || size == 0 || size > SIZE_MAX) {
    close(fd);
    if (!plain) error = NotPlain(path);
    else if (size > SIZE_MAX) error = TooLarge(path, size);
    return plain && size == 0;  // an empty file maps to nothing
  }
  void *view = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
  int reason = errno;
  close(fd);
  if (view == MAP_FAILED) {
    error = reason == ENOMEM ? TooLarge(path, size) : Unreadable(path, reason);
    return false;
  }
  m.data = static_cast<const uint8_t *>(view);
  m.size = size;
  return true;
}

void UnmapFile(MappedFile &m) {
  if (m.data) munmap(const_cast<uint8_t *>(m.data), size_t(m.size));
  m = MappedFile{nullptr, 0};
}

// On a private mapping that is only read, MADV_DONTNEED just drops the pages from the page
// table; the file's cache keeps them.
void ReleaseMappedRange(const MappedFile &m, uint64_t from, uint64_t length) {
  uint64_t first, end;
  if (WholePages(m, from, length, uint64_t(sysconf(_SC_PAGESIZE)), first, end))
    madvise(const_cast<uint8_t *>(m.data + first), size_t(end - first), MADV_DONTNEED);
}

#endif
