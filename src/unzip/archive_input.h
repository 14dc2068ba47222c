// The archive's input below decryption and extraction: the process-wide extraction state,
// the error reports that end a run, and an entry's data as it is stored, across disks.
#pragma once
#include <stdint.h>
#include "unzip/context.h"

// Where an archive read failed or came up short: the code ReadError shows after the
// message (" <2>"), so that a report tells which record was cut.
enum ReadErrorCode {
  READ_NAME = 1,                  // a record's name or an extra field
  READ_ENTRY_DATA = 2,            // an entry's data
  READ_LOCAL_HEADER_NEXT_DISK = 3,  // a local header, continued on the next disk
  READ_LOCAL_HEADER = 4,
  READ_CENTRAL_HEADER = 6,
  READ_END_RECORD = 7,
  READ_SIGNATURE_NEXT_DISK = 8,   // a record's signature, on the next disk
  READ_SIGNATURE = 9,
  READ_ENCRYPTION_HEADER = 14,
};
// Reports a failed or short archive read with its code; never returns.
[[noreturn]] void ReadError(ReadErrorCode code);
// Message n formatted with one text into messageText, shown as an error; the run unwinds.
[[noreturn]] void FatalMessage(int n, const char* argument);
// Reads the next at most max bytes of the entry's data as stored (still encrypted) into
// buffer, changing disks where a set's disk ends; returns the count, 0 at the end of the
// entry's data. A short read is READ_ENTRY_DATA.
int32_t ReadStoredData(uint8_t* buffer, uint32_t max);
