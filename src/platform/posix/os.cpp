// The operating system boundary on POSIX: the Win32 file calls mapped simply, so that the
// engine runs natively and every branch of it can be reached from a test. Paths keep
// their Windows form in the engine and reach the host through the drive map
// (drive_map.cpp); tests make calls fail or come up short (fault_hooks.cpp).
#include "platform/os.h"
#include "platform/posix/os_test_hooks.h"
#include "platform/posix/posix_state.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

// A handle of 0 means "no file" to the engine, so descriptor 0 is never handed out.
static OsFile Handle(int fd) {
  if (fd == 0) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  return fd < 0 ? OS_FILE_ERROR : fd;
}

// Files opened for reading are read ahead in large blocks: the engine reads its archive
// 2048 bytes at a time, and a system call for each would cost more than the copying.
// What a read returns and where a seek lands are exactly as without the buffer.
namespace {

enum : uint32_t { READ_AHEAD = 256 * 1024, BUFFERED_HANDLES = 1024 };

struct ReadAhead {
  uint8_t data[READ_AHEAD];  // never cleared: only bytes a read put there are used
  uint32_t pos, end;         // the unread bytes are data[pos..end)
  off_t filePos;             // where the file itself stands, so a skip needs no call to learn it
};

ReadAhead* readAhead[BUFFERED_HANDLES];
// The block of the file closed last, kept for the next one opened: the engine opens files
// one after another, and a fresh block each time costs more than the reading.
ReadAhead* spare;

ReadAhead* Buffer(OsFile file) {
  return file >= 0 && (uint32_t)file < BUFFERED_HANDLES ? readAhead[file] : nullptr;
}

ssize_t ReadSome(int fd, void* buffer, size_t count) {
  ssize_t n;
  do n = read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

OsFile OsOpenRead(const char* path, int share) {
  std::string host;
  if (!HostPath(path, host)) return OS_FILE_ERROR;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OS_FILE_ERROR;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder cannot be opened as a file
    close(fd);
    return OS_FILE_ERROR;
  }
  OsFile file = Handle(fd);
  if (file != OS_FILE_ERROR && (uint32_t)file < BUFFERED_HANDLES) {
    delete readAhead[file];
    ReadAhead* ahead = spare ? spare : new ReadAhead;
    spare = nullptr;
    ahead->pos = ahead->end = 0;
    ahead->filePos = 0;
    readAhead[file] = ahead;
  }
  return file;
}

OsFile OsCreate(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return OS_FILE_ERROR;
  // O_EXCL fails on any existing name, a link too, which it never follows.
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return OS_FILE_EXISTS;
  return Handle(fd);
}

int32_t OsRead(OsFile file, void* buffer, uint32_t count) {
  int64_t& allowance = Faults().readAllowance;
  if (allowance >= 0 && count > allowance) {
    allowance = 0;
    return -1;
  }
  ReadAhead* ahead = Buffer(file);
  uint8_t* p = (uint8_t*)buffer;
  uint32_t done = 0;
  while (done < count) {
    uint32_t left = count - done;
    if (ahead && ahead->pos < ahead->end) {
      uint32_t n = ahead->end - ahead->pos < left ? ahead->end - ahead->pos : left;
      memcpy(p + done, ahead->data + ahead->pos, n);
      ahead->pos += n;
      done += n;
      continue;
    }
    ssize_t n;
    if (ahead && left < READ_AHEAD) {
      n = ReadSome(file, ahead->data, READ_AHEAD);
      if (n > 0) ahead->pos = 0, ahead->end = (uint32_t)n;
    } else {
      n = ReadSome(file, p + done, left);
      if (n > 0) done += (uint32_t)n;
    }
    if (ahead && n > 0) ahead->filePos += n;
    if (n < 0) return -1;
    if (n == 0) break;
  }
  if (allowance >= 0) allowance -= done;
  return (int32_t)done;
}

int32_t OsWrite(OsFile file, const void* buffer, uint32_t count) {
  int64_t& allowance = Faults().writeAllowance;
  uint32_t want = count;
  if (allowance >= 0 && want > allowance) want = (uint32_t)allowance;
  const uint8_t* p = (const uint8_t*)buffer;
  uint32_t done = 0;
  while (done < want) {
    ssize_t n = write(file, p + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? (int32_t)done : -1;
    done += (uint32_t)n;
  }
  if (allowance >= 0) allowance -= done;
  return (int32_t)done;
}

int64_t OsSeek(OsFile file, int64_t offset, int origin) {
  off_t position;
  ReadAhead* ahead = Buffer(file);
  uint32_t unread = ahead ? ahead->end - ahead->pos : 0;
  if (origin == OS_SEEK_CUR && offset >= 0 && (uint64_t)offset <= unread) {
    // A skip within what was read ahead: the file itself stays where it is.
    ahead->pos += (uint32_t)offset;
    position = ahead->filePos - (ahead->end - ahead->pos);
  } else {
    off_t target = offset;
    if (origin == OS_SEEK_CUR) target -= unread;  // from where the reader stands
    position = lseek(file, target, origin == OS_SEEK_SET ? SEEK_SET : SEEK_CUR);
    if (ahead && position >= 0) ahead->pos = ahead->end = 0, ahead->filePos = position;
  }
  return position < 0 ? -1 : (int64_t)position;
}

void OsClose(OsFile file) {
  if (ReadAhead* ahead = Buffer(file)) {
    delete spare;
    spare = ahead;
    readAhead[file] = nullptr;
  }
  close(file);
}

// Held folders are descriptors, and an entry of one is named relative to it: a folder
// renamed meanwhile is still the one written into, and a link put in place of a folder is
// never followed (O_NOFOLLOW), so nothing the run makes can land outside.
static OsFolder HeldFolder(int fd) {
  OsFile folder = fd < 0 ? OS_FILE_ERROR : Handle(fd);
  return folder < 0 ? 0 : folder;
}

OsFolder OsOpenFolder(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return 0;
  return HeldFolder(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The tests' folder that cannot be made, named by its host path.
static bool MayMake(OsFolder parent, const char* name) {
  const std::string& failing = Faults().failFolder;
  if (failing.empty()) return true;
  char link[32], here[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", (int)parent);
  ssize_t n = readlink(link, here, sizeof here);
  return n <= 0 || n == (ssize_t)sizeof here || failing != std::string(here, (size_t)n) + "/" + name;
}

OsFolder OsEnterFolder(OsFolder parent, const char* name) {
  if (!parent) return 0;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, name, flags);
  if (fd < 0 && errno == ENOENT && MayMake(parent, name) &&
      (mkdirat(parent, name, 0777) == 0 || errno == EEXIST))
    fd = openat(parent, name, flags);
  return HeldFolder(fd);
}

OsFile OsCreateAt(OsFolder folder, const char* name) {
  if (!folder) return OS_FILE_ERROR;
  // O_EXCL fails on any existing name, a link too, which it never follows.
  int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return OS_FILE_EXISTS;
  return Handle(fd);
}

int OsExistsAt(OsFolder folder, const char* name) {
  struct stat st;
  return folder && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Zones live in memory by file identity (os_test_hooks.h). A file removed or replaced takes
// its zone along, so a later file given the same identity starts without one.
static bool Identity(OsFolder folder, const char* name, FileIdentity* identity) {
  struct stat st;
  if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *identity = FileIdentity(st.st_dev, st.st_ino);
  return true;
}

uint32_t OsReadZone(const char* path, void* buffer, uint32_t size) {
  std::string host, zone;
  if (!HostPath(path, host) || !OsTestZone(host.c_str(), &zone)) return 0;
  uint32_t count = zone.size() < size ? (uint32_t)zone.size() : size;
  memcpy(buffer, zone.data(), count);
  return count;
}

int OsWriteZoneAt(OsFolder folder, const char* name, const void* zone, uint32_t count) {
  FileIdentity file;
  if (!folder || !Identity(folder, name, &file)) return 0;
  Faults().zones[file].assign((const char*)zone, count);
  return 1;
}

// A zone follows its file's identity, so none is ever left at a name.
void OsDropZoneAt(OsFolder, const char*) {}

static int Replace(OsFolder folder, const char* from, const char* to) {
  // As with OsCreate, a file without write permission stands for a read-only file,
  // which MoveFileExA does not replace.
  // A new name, the common case, is taken in one call; only a name that exists is looked at.
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return 0;
  struct stat st;
  if (fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & 0222))
    return 0;
  return renameat(folder, from, folder, to) == 0;
}

int OsReplaceAt(OsFolder folder, const char* from, const char* to) {
  if (!folder) return 0;
  FileIdentity replaced;
  bool existed = Identity(folder, to, &replaced);
  if (!Replace(folder, from, to)) return 0;
  if (existed) Faults().zones.erase(replaced);
  return 1;
}

void OsDeleteAt(OsFolder folder, const char* name) {
  FileIdentity removed;
  if (!folder) return;
  bool existed = Identity(folder, name, &removed);
  if (unlinkat(folder, name, 0) == 0 && existed) Faults().zones.erase(removed);
}

static bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int OsSetFileDosTime(OsFile file, uint16_t dosDate, uint16_t dosTime) {
  int day = dosDate & 31, month = (dosDate >> 5) & 15, year = 1980 + (dosDate >> 9);
  int seconds = (dosTime & 31) * 2, minutes = (dosTime >> 5) & 63, hours = dosTime >> 11;
  static const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Like DosDateTimeToFileTime: a date or time that does not exist is refused, and the
  // file keeps the time it has.
  if (month < 1 || month > 12 || day < 1 || hours > 23 || minutes > 59 || seconds > 59)
    return 0;
  int lastDay = monthDays[month - 1] + (month == 2 && IsLeapYear(year));
  if (day > lastDay) return 0;
  // Without TZ the C library looks at /etc/localtime again at every conversion; naming the
  // same zone once spares that look for every file.
  static bool zoneNamed = false;
  if (!zoneNamed) {
    setenv("TZ", ":/etc/localtime", 0);
    zoneNamed = true;
  }
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hours;
  local.tm_min = minutes;
  local.tm_sec = seconds;
  local.tm_isdst = -1;  // the DOS time is local time, daylight saving as it was then
  time_t t = mktime(&local);
  if (t == (time_t)-1) return 0;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  return futimens(file, times) == 0;
}

int OsFindPath(const char* path, uint32_t* attributes, char* longName) {
  size_t length = strlen(path);
  // FindFirstFileA finds nothing for a path that ends in a separator.
  if (length == 0 || IsSeparator(path[length - 1])) return 0;
  std::string host;
  if (!HostPath(path, host)) return 0;
  struct stat st;
  // A link that leads nowhere still takes the name: it counts as an existing file. One
  // look answers for a name that is free, the common case.
  if (lstat(host.c_str(), &st) != 0) return 0;
  bool link = S_ISLNK(st.st_mode);
  if (link) {
    struct stat target;
    if (stat(host.c_str(), &target) == 0) st = target;
  }
  if (attributes) {
    uint32_t a = S_ISDIR(st.st_mode) ? OS_ATTRIBUTE_FOLDER : 0x20;  // folder or archive
    if (!(st.st_mode & 0222)) a |= 1;                               // read-only
    if (link) a |= OS_ATTRIBUTE_LINK;
    *attributes = a;
  }
  if (longName) {
    size_t cut = host.find_last_of('/');
    std::string name = cut == std::string::npos ? host : host.substr(cut + 1);
    if (name.size() >= OS_NAME_SIZE) name.resize(OS_NAME_SIZE - 1);
    memcpy(longName, name.c_str(), name.size() + 1);
  }
  return 1;
}

int OsMakeFolder(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return 0;
  if (!Faults().failFolder.empty() && host == Faults().failFolder) return 0;
  return mkdir(host.c_str(), 0777) == 0;
}

// Copies text the way the Win32 calls report it: the length without the terminator when
// it fits, else the size needed with the terminator, both in UTF-16 units. The buffer
// holds three bytes per unit, which any text of that many units fits.
static uint32_t Report(const std::string& text, char* buffer, uint32_t size) {
  uint32_t units = Utf16Length(text.c_str(), nullptr);
  if (units + 1 > size) return units + 1;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return units;
}

uint32_t OsCurrentFolder(char* buffer, uint32_t size) {
  char here[4096];
  if (!getcwd(here, sizeof here)) return 0;
  return Report(here, buffer, size);
}

uint32_t OsWindowsFolder(char* buffer, uint32_t size) {
  if (Faults().windowsFolder.empty()) return 0;
  return Report(Faults().windowsFolder, buffer, size);
}

uint32_t OsGetEnv(const char* name, char* buffer, uint32_t size) {
  const char* value = getenv(name);
  if (!value) return 0;
  return Report(value, buffer, size);
}

int OsRandom(void* buffer, uint32_t count) {
  uint8_t* p = (uint8_t*)buffer;
  std::vector<uint32_t>& repeat = Faults().randomValues;
  while (!repeat.empty() && count >= 4) {
    uint32_t value = repeat.front();
    repeat.erase(repeat.begin());
    memcpy(p, &value, 4);
    p += 4;
    count -= 4;
  }
  // Drawn from the system a block at a time: a run names a temporary file per entry, and
  // one call for every name would cost a system call per file.
  static uint8_t pool[256];
  static uint32_t left = 0;
  while (count > 0) {
    if (left == 0) {
      ssize_t n = getrandom(pool, sizeof pool, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      left = (uint32_t)n;
      if (left < sizeof pool) memmove(pool + sizeof pool - left, pool, left);  // kept at the end
    }
    uint32_t take = count < left ? count : left;
    memcpy(p, pool + sizeof pool - left, take);
    memset(pool + sizeof pool - left, 0, take);  // a value given out is not kept
    left -= take;
    p += take;
    count -= take;
  }
  return 1;
}

// Blocks given and not yet released, for tests that check a step releases what it took.
static int64_t blocksInUse;

void* OsAlloc(uint32_t size) {
  void* block = calloc(1, size ? size : 1);
  if (block) blocksInUse++;
  return block;
}

void OsFree(void* block) {
  if (block) blocksInUse--;
  free(block);
}

int64_t OsBlocksInUse() {
  return blocksInUse;
}

int OsAnsiToUtf8(char* text, uint32_t size) {
  return 1;  // the bytes stay as they are: brivel-extract has no ANSI code page
}
