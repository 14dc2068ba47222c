// The builder's platform layer on POSIX calls.
#include "platform.h"

#include <dirent.h>
#include <sched.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// DOS date and time in local time, as ZIP keeps them.
void DosTime(time_t t, uint16_t &dosTime, uint16_t &dosDate) {
  struct tm tm;
  // When localtime_r fails, year 0 lies below 1980, so PackDosTime stores its clamped 1980-01-01
  // 00:00:00.
  if (!localtime_r(&t, &tm)) return PackDosTime(0, 1, 1, 0, 0, 0, dosTime, dosDate);
  PackDosTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
              dosTime, dosDate);
}

}  // namespace

// The arguments are left exactly as the process received them.
void TakeArguments(int &, char **&) {}

std::string EnvironmentText(const char *name) {
  const char *value = getenv(name);
  return value ? value : "";
}

std::string ProgramFolder() {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so one byte is kept free for the zero written below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  self[n] = 0;
  std::string dir(self);
  // Cuts after the last '/' and keeps it: /usr/bin/tool gives /usr/bin/.
  dir.erase(dir.rfind('/') + 1);
  return dir;
}

std::string ProcessTag() { return std::to_string(getpid()); }

bool ReadFacts(const std::string &path, PathFacts &facts) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  facts.isFolder = S_ISDIR(info.st_mode);
  facts.isFile = S_ISREG(info.st_mode);
  // Only the low 16 bits of st_mode are kept, which is where the type and permission bits lie.
  facts.mode = uint32_t(info.st_mode & 0xFFFF);
  // A negative st_size is stored as 0.
  facts.size = info.st_size < 0 ? 0 : uint64_t(info.st_size);
  DosTime(info.st_mtime, facts.dosTime, facts.dosDate);
  facts.volume = uint64_t(info.st_dev);
  facts.index = uint64_t(info.st_ino);
  return true;
}

bool ListFolder(const std::string &path, std::vector<std::string> &names) {
  DIR *dir = opendir(path.c_str());
  if (!dir) return false;
  // readdir returns null both at the end and on an error. errno is cleared before each call, so a
  // non-zero value afterwards can only mean an error.
  errno = 0;
  while (struct dirent *d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
    errno = 0;
  }
  int readError = errno;
  closedir(dir);
  // closedir may change errno, so the read error is put back for the caller's message.
  errno = readError;
  return readError == 0;
}

int MakeFolder(const std::string &path) {
  // The 0777 mode is reduced by the process umask.
  if (mkdir(path.c_str(), 0777) == 0) return 1;
  return errno == EEXIST ? 0 : -1;
}

FILE *OpenForReading(const std::string &path) { return fopen(path.c_str(), "rb"); }

struct NewFile {
  int fd;
};

NewFile *CreateNewFile(const std::string &path) {
  // O_EXCL: never write through something already lying under the name.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  // When the name is taken, it is unlinked and creation is retried once with O_EXCL. Should
  // something take the name again in between, the retry fails instead of opening it.
  if (fd < 0 && errno == EEXIST && unlink(path.c_str()) == 0)
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  if (fd < 0) return nullptr;
  return new NewFile{fd};
}

namespace {

// pread or pwrite until size bytes are through: both may do less than asked.
bool TransferAt(NewFile *file, uint64_t at, uint8_t *data, size_t size, bool write) {
  while (size > 0) {
    ssize_t n = write ? pwrite(file->fd, data, size, off_t(at)) : pread(file->fd, data, size, off_t(at));
    // A call cut short by a signal before transferring anything is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 would loop forever, whether end of file on a read or nothing written, so it
      // is reported as EIO.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    at += uint64_t(n);
    size -= size_t(n);
  }
  return true;
}

}  // namespace

bool WriteFileAt(NewFile *file, uint64_t at, const uint8_t *data, size_t size) {
  // The cast only satisfies TransferAt's signature; on the write path data is only read.
  return TransferAt(file, at, const_cast<uint8_t *>(data), size, true);
}

bool ReadFileAt(NewFile *file, uint64_t at, uint8_t *data, size_t size) { return TransferAt(file, at, data, size, false); }

bool CutFile(NewFile *file, uint64_t size) { return ftruncate(file->fd, off_t(size)) == 0; }

bool CloseNewFile(NewFile *file) {
  int reason = 0;
  // EINVAL and EROFS mean the file cannot be synced there, not that data was lost, so they count
  // as success. The first real error, from fsync or close, is the one left in errno.
  if (fsync(file->fd) != 0 && errno != EINVAL && errno != EROFS) reason = errno;
  if (close(file->fd) != 0 && !reason) reason = errno;
  delete file;
  errno = reason;
  return reason == 0;
}

bool RenameOver(const std::string &from, const std::string &to) { return rename(from.c_str(), to.c_str()) == 0; }

void RemoveFile(const std::string &path) { unlink(path.c_str()); }

bool NameForEngine(const std::string &path, std::string &name, int &held) {
  // ":" and "\" mean to the engine what they mean on Windows; a name with them, or a
  // longer one, is given to it as the open file's descriptor.
  held = -1;
  name = path;
  // A 300-byte path, or one holding ':', is opened instead and passed as /proc/self/fd/N. That
  // descriptor stays in held until ReleaseForEngine closes it.
  if (path.size() <= 260 && path.find_first_of(":\\") == std::string::npos) return true;
  held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (held < 0) return false;
  name = "/proc/self/fd/" + std::to_string(held);
  return true;
}

void ReleaseForEngine(int held) {
  if (held >= 0) close(held);
}

const char *ErrorText(int code) { return strerror(code); }

bool IsPathSeparator(char c) { return c == '/'; }

struct WorkerThreads {
  std::vector<pthread_t> threads;
  void (*work)(void *context);
  void *context;
};

struct WorkLock {
  pthread_mutex_t mutex;
  pthread_cond_t wake;
};

namespace {

void *RunWorker(void *parameter) {
  WorkerThreads *workers = static_cast<WorkerThreads *>(parameter);
  workers->work(workers->context);
  return nullptr;
}

}  // namespace

int ProcessorCount() {
  // The processors this process may use (taskset, cgroups' cpusets), not all the machine has.
  cpu_set_t set;
  // When the affinity mask cannot be read, the online processor count is used, and 1 when even
  // that fails.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

WorkerThreads *StartWorkers(int count, void (*work)(void *context), void *context) {
  WorkerThreads *workers = new WorkerThreads;
  workers->work = work;
  workers->context = context;
  // Every thread gets the same WorkerThreads object as its parameter, so it must live until
  // JoinWorkers deletes it.
  for (int i = 0; i < count; i++) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunWorker, workers) != 0) break;  // the writing thread packs what they leave
    workers->threads.push_back(thread);
  }
  return workers;
}

void JoinWorkers(WorkerThreads *workers) {
  // The object is deleted only after every thread has returned, because each running thread still
  // reads work and context through it.
  for (pthread_t thread : workers->threads) pthread_join(thread, nullptr);
  delete workers;
}

WorkLock *NewWorkLock() {
  WorkLock *lock = new WorkLock;
  pthread_mutex_init(&lock->mutex, nullptr);
  pthread_cond_init(&lock->wake, nullptr);
  return lock;
}

void FreeWorkLock(WorkLock *lock) {
  pthread_cond_destroy(&lock->wake);
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

void TakeLock(WorkLock *lock) { pthread_mutex_lock(&lock->mutex); }
void DropLock(WorkLock *lock) { pthread_mutex_unlock(&lock->mutex); }
// pthread_cond_wait can return with no broadcast, which is why every caller rechecks its condition
// in a loop.
void WaitForWake(WorkLock *lock) { pthread_cond_wait(&lock->wake, &lock->mutex); }
// Workers and the writing thread share this one condition, so a broadcast wakes all of them and
// each rechecks what it waits for.
void WakeAll(WorkLock *lock) { pthread_cond_broadcast(&lock->wake); }
