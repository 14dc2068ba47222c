// The self-extractor's file as the builder writes it: records and data go out in order
// through a buffer, straight to the disk, so that memory does not grow with the payload; a
// header written before its data can be filled in once the data is known.
#pragma once
#include <stdint.h>

#include <string>

#include "bytes.h"
#include "platform.h"

struct ArchiveSink {
  NewFile *file;
  std::string name;   // the output as messages name it
  uint64_t position;  // where the next byte goes: the file's length so far
  uint64_t flushed;   // [0, flushed) is in the file, the rest in buffer
  Bytes buffer;
  int failure;        // errno of the first failure; 0 while all went well
};

// Creates path as a new file; name is what messages call it.
bool OpenSink(ArchiveSink &sink, const std::string &path, const std::string &name, std::string &error);
// Failures are kept in sink.failure and told by SinkFailed: a writer checks once per record.
void SinkWrite(ArchiveSink &sink, const void *data, size_t size);
void SinkWriteZeros(ArchiveSink &sink, uint64_t count);
// Overwrites bytes already written.
void SinkPatch(ArchiveSink &sink, uint64_t at, const void *data, size_t size);
// Drops everything from at on: the next byte goes there.
void SinkCut(ArchiveSink &sink, uint64_t at);
// Reads bytes already written (what is still in the buffer is written first).
void SinkRead(ArchiveSink &sink, uint64_t at, uint8_t *data, size_t size);
// True, with "cannot write NAME: REASON" in error, once a call has failed.
bool SinkFailed(const ArchiveSink &sink, std::string &error);
// Writes out the rest and closes the file, flushed to the disk; false with the reason in
// error when any call failed. The file stays under its name either way.
bool CloseSink(ArchiveSink &sink, std::string &error);
