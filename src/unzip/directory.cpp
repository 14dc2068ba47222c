// The central directory, read front to back through a handle of its own while the walk
// reads the entries: one record per local entry, in the same order, through a small
// block so that many small entries cost few reads.
#include "unzip/directory.h"
#include "platform/little_endian.h"
#include "platform/os.h"
#include "platform/text.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
#include "unzip/archive_input.h"
#include "unzip/context.h"

enum {
  END_RECORD_SIZE = 22,
  ZIP64_LOCATOR_SIZE = 20,
  ZIP64_END_SIZE = 56,
  CENTRAL_RECORD_SIZE = 46,
  DIRECTORY_BLOCK = 2048,   // holds a record with the longest name the walk takes
  SIZE_IN_ZIP64 = 0xFFFFFFFF,
  ZIP64_EXTRA_ID = 0x0001,
};

// The record last read: its fixed part as stored, the sizes and the local header's place
// in full, and the name.
enum { WIDE_SIZE, WIDE_COMPRESSED, WIDE_PLACE };
struct CentralRecord {
  uint8_t fixed[CENTRAL_RECORD_SIZE];
  uint64_t wide[3];  // in a ZIP64 extra field's order: WIDE_SIZE, WIDE_COMPRESSED, WIDE_PLACE
  char name[NAME_BYTES + 1];
};

static uint64_t directoryStart;  // 0: nothing to compare with
static uint64_t directoryCount;
static uint64_t recordsLeft;
static uint64_t shift;  // added to every offset the records state
static CentralRecord central;
static uint8_t block[DIRECTORY_BLOCK];
static uint32_t blockAt, blockEnd;

static uint64_t Get64(const uint8_t* p) {
  return Get32(p) | (uint64_t)Get32(p + 4) << 32;
}

static void ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) {
  if (offset < 0 || OsSeek(ctx.archive, offset, OS_SEEK_SET) != offset ||
      OsRead(ctx.archive, buffer, count) != (int32_t)count)
    FatalCatalogueError(MSG_DAMAGED);
}

void LocateDirectory(int64_t endRecord) {
  directoryStart = 0;
  if (!endRecord) return;  // a file that names no end record is walked as it always was
  uint8_t end[ZIP64_END_SIZE];
  ReadAt(endRecord, end, END_RECORD_SIZE);
  for (int i = 0; i < 4; i++)
    if (end[i] != ctx.endSignature[i]) FatalCatalogueError(MSG_DAMAGED);
  uint64_t count = Get16(end + 10), size = Get32(end + 12), start = Get32(end + 16);
  int64_t directoryEnd = endRecord;
  if (count == 0xFFFF || start == SIZE_IN_ZIP64) {
    // The ZIP64 end record holds the values in full; a damaged one shows when the first
    // central record is read.
    // It lies right in front of the locator unless it carries more than its fields; the
    // place the locator states may count from the archive's own start.
    ReadAt(endRecord - ZIP64_LOCATOR_SIZE, end, ZIP64_LOCATOR_SIZE);
    int64_t stated = (int64_t)(Get64(end + 8) & 0x7FFFFFFFFFFFFFFFull);
    directoryEnd = endRecord - ZIP64_LOCATOR_SIZE - ZIP64_END_SIZE;
    ReadAt(directoryEnd, end, ZIP64_END_SIZE);
    if (end[0] != ctx.endSignature[0] || end[1] != ctx.endSignature[1] || end[2] != 6 || end[3] != 6)
      ReadAt(directoryEnd = stated, end, ZIP64_END_SIZE);
    count = Get64(end + 32);
    size = Get64(end + 40);
    start = Get64(end + 48);
  }
  // Offsets count from the start of the file; an archive whose offsets count from its own
  // start (one put behind a stub as it was) is read with them moved by the difference.
  shift = (uint64_t)directoryEnd - size - start;
  start += shift;
  if (start < ctx.archiveStart || start > (uint64_t)endRecord) FatalCatalogueError(MSG_DAMAGED);
  directoryStart = start;
  directoryCount = count;
}

void OpenDirectory() {
  if (!directoryStart || ctx.spanned) return;
  OsFile file = OsOpenRead(ctx.selfPath, OS_SHARE_DENY_NONE);
  if (file == OS_FILE_ERROR) ReadError(READ_CENTRAL_HEADER);
  ctx.directory = file;
  if (OsSeek(file, (int64_t)directoryStart, OS_SEEK_SET) != (int64_t)directoryStart) ReadError(READ_CENTRAL_HEADER);
  recordsLeft = directoryCount;
  blockAt = blockEnd = 0;
}

void CloseDirectory() {
  if (ctx.directory) OsClose(ctx.directory);
  ctx.directory = 0;
}

// Makes count bytes (at most a block) readable at the block's cursor and passes them.
static const uint8_t* TakeBytes(uint32_t count) {
  if (blockEnd - blockAt < count) {
    uint32_t kept = blockEnd - blockAt;
    __builtin_memmove(block, block + blockAt, kept);
    blockAt = 0;
    blockEnd = kept;
    int32_t got = OsRead(ctx.directory, block + kept, DIRECTORY_BLOCK - kept);
    if (got > 0) blockEnd += (uint32_t)got;
    if (blockEnd < count) ReadError(READ_CENTRAL_HEADER);
  }
  const uint8_t* bytes = block + blockAt;
  blockAt += count;
  return bytes;
}

static void SkipBytes(uint32_t count) {
  uint32_t held = blockEnd - blockAt;
  if (count <= held) {
    blockAt += count;
    return;
  }
  blockAt = blockEnd;
  OsSeek(ctx.directory, count - held, OS_SEEK_CUR);
}

// The directory disagrees with the archive about the entry that name stands for.
[[noreturn]] static void Disagree(const char* name) {
  FatalMessage(MSG_HEADER_MISMATCH, name);
}

// A ZIP64 extra field gives in full, in this order, each value its fixed field escapes.
static void ReadZip64Values(uint32_t left) {
  while (left >= 4) {
    const uint8_t* field = TakeBytes(4);
    uint32_t id = Get16(field), size = Get16(field + 2);
    left -= 4;
    if (size > left) Disagree(central.name);
    left -= size;
    if (id != ZIP64_EXTRA_ID || size > 24) {
      SkipBytes(size);
      continue;
    }
    const uint8_t* values = TakeBytes(size);
    for (uint64_t* value = central.wide; value < central.wide + 3; value++) {
      if (*value != SIZE_IN_ZIP64) continue;
      if (size < 8) Disagree(central.name);
      *value = Get64(values);
      values += 8;
      size -= 8;
    }
  }
  SkipBytes(left);
}

static void ReadCentralRecord() {
  uint8_t* r = central.fixed;
  __builtin_memcpy(r, TakeBytes(CENTRAL_RECORD_SIZE), CENTRAL_RECORD_SIZE);
  for (int i = 0; i < 4; i++)
    if (r[i] != ctx.centralSignature[i]) FatalCatalogueError(MSG_DAMAGED);
  central.wide[WIDE_COMPRESSED] = Get32(r + 20);
  central.wide[WIDE_SIZE] = Get32(r + 24);
  central.wide[WIDE_PLACE] = Get32(r + 42);
  uint32_t nameLength = Get16(r + 28);
  if (nameLength > NAME_BYTES) FatalCatalogueError(MSG_NAMES_TOO_LONG);
  __builtin_memcpy(central.name, TakeBytes(nameLength), nameLength);
  central.name[nameLength] = 0;
  ReadZip64Values(Get16(r + 30));
  SkipBytes(Get16(r + 32));  // the comment
  recordsLeft--;
}

void TakeCentralRecord(const uint8_t* local) {
  if (!ctx.directory) return;
  // The local header's signature and fixed fields have been read.
  uint64_t offset = (uint64_t)OsSeek(ctx.archive, 0, OS_SEEK_CUR) - 4 - LOCAL_HEADER_SIZE;
  // A local entry the directory does not hold: hidden from every listing.
  if (!recordsLeft) FatalCatalogueError(MSG_DAMAGED);
  ReadCentralRecord();
  // Flags, method, time, date and CRC lie in the same order in both, and so does the
  // name's length; the builder fills in the CRC and sizes even with a data descriptor.
  uint8_t differ = offset != central.wide[WIDE_PLACE] + shift;
  for (int i = 0; i < 12; i++) differ |= (uint8_t)(local[2 + i] ^ central.fixed[8 + i]);
  differ |= (uint8_t)(local[22] ^ central.fixed[28]) | (uint8_t)(local[23] ^ central.fixed[29]);
  if (differ) Disagree(central.name);
}

void CompareLocalName(const char* name) {
  if (!ctx.directory) return;
  uint8_t differ = 0;
  for (uint32_t i = 0; i < ctx.entry.nameLength; i++) differ |= (uint8_t)(name[i] ^ central.name[i]);
  if (differ) {
    FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_NAME_MISMATCH), central.name, name);
    FatalError(ctx.messageText);
  }
}

void CompareLocalSizes() {
  if (!ctx.directory) return;
  if (ctx.entry.compressedSize != central.wide[WIDE_COMPRESSED] ||
      ctx.entry.uncompressedSize != central.wide[WIDE_SIZE])
    Disagree(central.name);
}
void FinishDirectory() {
  if (!ctx.directory) return;
  // An entry the directory lists that the walk did not meet.
  if (recordsLeft) {
    ReadCentralRecord();
    Disagree(central.name);
  }
  CloseDirectory();
}
