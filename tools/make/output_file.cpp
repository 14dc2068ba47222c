/*
 * Writes data under a temporary name beside path and renames it over path only after the sink has
 * opened and closed without error. If closing or renaming fails, the temporary file is removed, so
 * nothing is left behind under either name.
 */
#include "output_file.h"

#include <errno.h>

#include "archive_sink.h"
#include "platform.h"

std::string TemporaryName(const std::string &path) { return path + ".tmp-" + ProcessTag(); }

bool MoveIntoPlace(const std::string &temporary, const std::string &path, std::string &error) {
  if (!RenameOver(temporary, path)) {
    // errno is saved before RemoveFile runs, because that call could change it.
    int reason = errno;
    RemoveFile(temporary);
    error = "cannot write " + path + ": " + ErrorText(reason);
    return false;
  }
  return true;
}

bool WriteOutputFile(const std::string &path, const Bytes &data, std::string &error) {
  std::string temporary = TemporaryName(path);
  ArchiveSink sink;
  if (!OpenSink(sink, temporary, path, error)) return false;
  SinkWrite(sink, data.data(), data.size());
  if (!CloseSink(sink, error)) {
    RemoveFile(temporary);
    return false;
  }
  return MoveIntoPlace(temporary, path, error);
}
