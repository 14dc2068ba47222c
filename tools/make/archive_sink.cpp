/*
 * Writes a new file through an in-memory buffer of up to 1 MiB. Bytes below flushed are in the
 * file and bytes up to position are in the buffer. Patching, cutting and reading reach either
 * part. The first errno is latched in failure, after which file I/O is skipped, so callers check
 * SinkFailed once rather than after every call.
 */
#include "archive_sink.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace {

const size_t BUFFER_SIZE = size_t(1) << 20;

// Even after a failure, flushed moves to position and the buffer is emptied, so later offsets stay
// consistent.
void Flush(ArchiveSink &sink) {
  if (!sink.failure && !sink.buffer.empty() &&
      !WriteFileAt(sink.file, sink.flushed, sink.buffer.data(), sink.buffer.size()))
    sink.failure = errno;
  sink.flushed = sink.position;
  sink.buffer.clear();
}

}  // namespace

bool OpenSink(ArchiveSink &sink, const std::string &path, const std::string &name, std::string &error) {
  sink.name = name;
  sink.position = sink.flushed = 0;
  sink.buffer.clear();
  sink.buffer.reserve(BUFFER_SIZE);
  sink.failure = 0;
  sink.file = CreateNewFile(path);
  if (!sink.file) {
    error = "cannot write " + name + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

void SinkWrite(ArchiveSink &sink, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (size > 0) {
    // The buffer goes out only when it is full, so each disk write is BUFFER_SIZE bytes, except
    // the last.
    if (sink.buffer.size() == BUFFER_SIZE) Flush(sink);
    size_t n = std::min(size, BUFFER_SIZE - sink.buffer.size());
    AppendRaw(sink.buffer, p, n);
    sink.position += n;
    p += n;
    size -= n;
  }
}

void SinkWriteZeros(ArchiveSink &sink, uint64_t count) {
  static const uint8_t zeros[4096] = {0};
  for (; count > 0; count -= std::min<uint64_t>(count, sizeof zeros))
    SinkWrite(sink, zeros, size_t(std::min<uint64_t>(count, sizeof zeros)));
}

void SinkPatch(ArchiveSink &sink, uint64_t at, const void *data, size_t size) {
  // The patched range must lie below position. A range starting in the buffer is copied there;
  // otherwise the buffer is flushed and the file is written in place.
  if (at >= sink.flushed) {
    memcpy(&sink.buffer[size_t(at - sink.flushed)], data, size);
    return;
  }
  Flush(sink);
  if (!sink.failure && !WriteFileAt(sink.file, at, static_cast<const uint8_t *>(data), size)) sink.failure = errno;
}

void SinkCut(ArchiveSink &sink, uint64_t at) {
  // A cut inside the buffer just shortens it; a cut below flushed drops the buffer and truncates
  // the file.
  if (at >= sink.flushed) {
    sink.buffer.resize(size_t(at - sink.flushed));
  } else {
    sink.buffer.clear();
    sink.flushed = at;
    if (!sink.failure && !CutFile(sink.file, at)) sink.failure = errno;
  }
  sink.position = at;
}

void SinkRead(ArchiveSink &sink, uint64_t at, uint8_t *data, size_t size) {
  // Flushing first lets the read see bytes that are still buffered.
  Flush(sink);
  if (!sink.failure && !ReadFileAt(sink.file, at, data, size)) sink.failure = errno;
}

bool SinkFailed(const ArchiveSink &sink, std::string &error) {
  if (!sink.failure) return false;
  error = "cannot write " + sink.name + ": " + ErrorText(sink.failure);
  return true;
}

bool CloseSink(ArchiveSink &sink, std::string &error) {
  Flush(sink);
  // The file is closed even after a failure; a close error is kept only when nothing failed
  // before.
  if (!CloseNewFile(sink.file) && !sink.failure) sink.failure = errno;
  sink.file = nullptr;
  // Swapping with an empty buffer releases its capacity, not just its contents.
  Bytes().swap(sink.buffer);
  return !SinkFailed(sink, error);
}
