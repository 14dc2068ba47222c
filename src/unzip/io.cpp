// Extraction I/O: the entry's compressed data comes in through 2048-byte blocks (decrypted
// as they arrive), stored data in runs of up to 64 KiB; decoded data leaves in runs of up
// to 64 KiB with CRC, write, and progress and a cancel poll per 2048 bytes. Memory mode
// uses the same paths without a file.
#include "unzip/io.h"
#include "platform/text.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
#include "unzip/crc.h"
#include "unzip/ui_ops.h"
#include "unzip/aes.h"
#include "unzip/crypt.h"
#include "unzip/paths.h"
#include "unzip/span.h"

enum : uint32_t { PROGRESS_STEP = 65536 };

int32_t ReadEntryData(uint8_t* buffer, uint32_t max) {
  int32_t got = ReadStoredData(buffer, max);
  if (AesEntryActive()) AesDecrypt(buffer, (uint32_t)got);
  else if (ctx.encrypted) DecryptBlock(buffer, (uint32_t)got);
  return got;
}

uint32_t NextEntryBlock(const uint8_t** block) {
  *block = ctx.inBuffer;
  return (uint32_t)ReadEntryData(ctx.inBuffer, STAGING_LIMIT);
}

int TakeInflated(const uint8_t* from, uint32_t count) {
  // A full window goes out from where it is, unless a run holds many windows; anything
  // else is gathered in the staging buffer, in pieces that never cross its limit
  // (STAGING_LIMIT in memory mode, OUTPUT_RUN for a file).
  if (!ctx.memoryMode && count == WINDOW_SIZE && ctx.stagingCount == 0 && OUTPUT_RUN < 4 * WINDOW_SIZE) {
    WriteOutput(from, count);
    return 0;
  }
  uint32_t limit = ctx.memoryMode ? STAGING_LIMIT : OUTPUT_RUN;
  while (count) {
    uint32_t piece = limit - (uint32_t)ctx.stagingCount;
    if (piece > count) piece = count;
    if (ctx.memoryMode) {
      uint32_t room = ctx.outLimit > ctx.outCursor ? (uint32_t)(ctx.outLimit - ctx.outCursor) : 0;
      if (piece > room) {
        __builtin_memcpy(ctx.outCursor, from, room);
        ctx.outCursor += room;
        return 1;
      }
    }
    __builtin_memcpy(ctx.outCursor, from, piece);
    ctx.outCursor += piece;
    ctx.stagingCount += (int32_t)piece;
    if (ctx.stagingCount == (int32_t)limit) FlushOutput();
    count -= piece;
    from += piece;
  }
  return 0;
}

// One stream through the inflater: data..length first, then what input gives (none in
// memory mode, whose stream is all in place), the output through TakeInflated. A stream
// that needs more memory than there is stops the run.
static int InflateStream(const uint8_t* data, uint32_t length, InflateInput input) {
  InflateState& s = ctx.inflater;
  s.next = data;
  s.avail = length;
  s.input = input;
  s.output = TakeInflated;
  int result = Inflate(s);
  if (result == INFLATE_NO_MEMORY) FatalError("not enough memory");
  return result;
}

int InflateEntry() {
  return InflateStream(0, 0, NextEntryBlock);
}

void ReadEntryName(uint32_t length, char* buffer, uint32_t size) {
  if (length >= size) FatalCatalogueError(MSG_NAMES_TOO_LONG);
  if (OsRead(ctx.archive, buffer, length) != (int32_t)length) ReadError(READ_NAME);
  buffer[length] = 0;
}

unsigned ProgressPercent(uint64_t done, uint64_t total) {
  // A total beyond 32 bits is scaled down with the count, which keeps the percentage.
  while (total >> 32) {
    total >>= 1;
    done >>= 1;
  }
  if (done >> 32) done = 0xFFFFFFFF;
  if (total == 0) return 100;  // nothing to do counts as done
  // done * 100 / total by long division: a 64-bit division would pull a helper and its
  // unwind tables into the 32-bit stub.
  uint64_t rest = (uint64_t)done * 100;
  uint64_t quotient = 0;
  for (int bit = 38; bit >= 0; bit--) {  // done * 100 < 2^39
    if ((rest >> bit) >= total) {
      rest -= (uint64_t)total << bit;
      quotient |= (uint64_t)1 << bit;
    }
  }
  return (uint16_t)quotient;
}

void FlushOutput() {
  if (!ctx.memoryMode) {
    WriteOutput(ctx.staging, (uint32_t)ctx.stagingCount);
    ctx.outCursor = ctx.staging;
  }
  ctx.stagingCount = 0;
}

static void WriteChecked(const uint8_t* data, uint32_t count) {
  int32_t result = ctx.testOnly ? (int32_t)count : OsWrite(ctx.output, data, count);
  if (result != (int32_t)count) FatalMessage(MSG_WRITE_ERROR, ctx.currentFile);
}

void WriteOutput(const uint8_t* data, uint32_t count) {
  // Data beyond the size the header states is damage: nothing of it is written, and the
  // run stops here rather than write on without end.
  if (count > ctx.entry.uncompressedSize - ctx.entryBytes) {
    FinishAesEntry();  // an AES entry that was changed is told as such
    FatalMessage(MSG_WRONG_SIZE, ctx.currentFile);
  }
  CrcFeed(data, count);
  ctx.entryBytes += count;
  uint32_t counted = 0;
  while (count - counted >= STAGING_LIMIT) {
    counted += STAGING_LIMIT;
    ctx.bytesDone += STAGING_LIMIT;
    if (ctx.bytesDone >= ctx.lastRepaint + PROGRESS_STEP) {
      ctx.lastRepaint = ctx.bytesDone;
      SetProgress(ProgressPercent(ctx.bytesDone, ctx.totalSize));
    }
    if (PollCancel()) {
      WriteChecked(data, counted);
      AbortSilently();
    }
  }
  WriteChecked(data, count);
  if (counted < count && PollCancel()) AbortSilently();
}

void FormatUnzipStatus(char* buffer, uint32_t size) {
  FormatText(buffer, size, GetMessageText(MSG_UNZIPPING), BaseName(ctx.currentFile));
}

void ShowUnzipStatus() {
  char line[PATH_SIZE + 16];
  FormatUnzipStatus(line, sizeof line);
  if (!ctx.meterShown) SetStatus(line);
}

int InflateToMemory(const uint8_t* data, uint32_t length, uint8_t* destination, uint32_t room) {
  ctx.outCursor = destination;
  ctx.outLimit = destination + room;
  ctx.memoryMode = 1;
  // An unwind from inside (out of memory) must not leave memory mode on for a later run:
  // catch it here, restore, and pass it on to the caller's abort point.
  AbortContext outer = AbortPoint;
  int code = ARM_ABORT_POINT();
  int result = code ? 0 : InflateStream(data, length, 0);
  ctx.memoryMode = 0;
  ctx.outLimit = 0;
  AbortPoint = outer;
  if (code) {
    ReleaseInflateTables(ctx.inflater);
    Unwind(code);
  }
  return result;
}
