#include "output_file.h"

#include <errno.h>

#include "platform.h"

bool WriteTemporaryFile(const std::string &path, const Bytes &data, std::string &temporary, std::string &error) {
  temporary = path + ".tmp-" + ProcessTag();
  if (!WriteNewFile(temporary, data.data(), data.size())) {
    error = "cannot write " + path + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

bool MoveIntoPlace(const std::string &temporary, const std::string &path, std::string &error) {
  if (!RenameOver(temporary, path)) {
    int reason = errno;
    RemoveFile(temporary);
    error = "cannot write " + path + ": " + ErrorText(reason);
    return false;
  }
  return true;
}

bool WriteOutputFile(const std::string &path, const Bytes &data, std::string &error) {
  std::string temporary;
  return WriteTemporaryFile(path, data, temporary, error) && MoveIntoPlace(temporary, path, error);
}
