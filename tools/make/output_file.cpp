#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

bool WriteTemporaryFile(const std::string &path, const Bytes &data, std::string &temporary, std::string &error) {
  temporary = path + ".tmp-" + std::to_string(getpid());
  // O_EXCL: never write through something already lying under the temporary name.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  if (fd < 0) {
    error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  size_t done = 0;
  int reason = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? errno : EIO;
      break;
    }
    done += size_t(n);
  }
  if (!reason && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) reason = errno;
  if (close(fd) != 0 && !reason) reason = errno;
  if (reason) {
    unlink(temporary.c_str());
    error = "cannot write " + path + ": " + strerror(reason);
    return false;
  }
  return true;
}

bool MoveIntoPlace(const std::string &temporary, const std::string &path, std::string &error) {
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int reason = errno;
    unlink(temporary.c_str());
    error = "cannot write " + path + ": " + strerror(reason);
    return false;
  }
  return true;
}

bool WriteOutputFile(const std::string &path, const Bytes &data, std::string &error) {
  std::string temporary;
  return WriteTemporaryFile(path, data, temporary, error) && MoveIntoPlace(temporary, path, error);
}
