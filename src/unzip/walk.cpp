// The archive walk: the signature loop and one local entry at a time. The central
// directory is never used to find entries and the walk never seeks backwards.
#include "unzip/walk.h"
#include "platform/little_endian.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
#include "unzip/aes.h"
#include "unzip/ui_ops.h"
#include "unzip/context.h"
#include "unzip/crc.h"
#include "unzip/crypt.h"
#include "unzip/directory.h"
#include "unzip/entry_name.h"
#include "unzip/extract.h"
#include "unzip/io.h"
#include "unzip/paths.h"
#include "unzip/span.h"

enum {
  CENTRAL_HEADER_SIZE = 42,
  END_RECORD_SIZE = 18,
  DESCRIPTOR_SIZE = 16,
  ZIP64_DESCRIPTOR_SIZE = 24,  // with 8-byte sizes
  ZIP64_EXTRA_ID = 0x0001,
  ZIP64_LOCATOR_SIZE = 16,     // after its signature
  SIZE_IN_ZIP64 = 0xFFFFFFFF,  // a header's size field that says "see the ZIP64 extra field"
  SIZE_LIMIT = 0x4000000000000000ull,  // larger sizes are damage: no seek may turn backwards
  UTF8_NAME_FLAG = 0x0800,    // general purpose bit 11
  STRONG_ENCRYPTION_FLAG = 0x0040,  // general purpose bit 6
  UNICODE_PATH_ID = 0x7075,   // Info-ZIP's Unicode Path extra field
  UNICODE_PATH_HEAD = 5,      // its version byte and the CRC-32 of the stored name
};

static int SameSignature(const uint8_t* bytes, const uint8_t* signature) {
  return bytes[0] == signature[0] && bytes[1] == signature[1] && bytes[2] == signature[2] &&
         bytes[3] == signature[3];
}

// Seeks forward. Counts are unsigned and at most 64 bits of which the sign bit is never
// set, so a damaged size can never turn into a backward seek (which could walk in circles).
static void SkipForward(uint64_t count) {
  if (count) OsSeek(ctx.archive, (int64_t)(count & 0x7FFFFFFFFFFFFFFFull), OS_SEEK_CUR);
}

int UnzipArchive() {
  // An unwind after this run must never come back into it: the caller's abort point is
  // put back before returning.
  AbortContext previous = AbortPoint;
  ctx.busy = 1;
  ForgetFolders();
  int result = ARM_ABORT_POINT();
  if (result == 0) {
    ShowBusy(1);
    if (ctx.spanned) RequestDisk(1, ctx.spanExe);
    if (!ctx.spanned || ctx.spanExe) {
      if (OsSeek(ctx.archive, ctx.archiveStart, OS_SEEK_SET) != ctx.archiveStart) FatalCatalogueError(MSG_IO_ERROR);
      OpenDirectory();
    }
    WalkArchive();
    FinishDirectory();  // every central record must have had its local entry
  } else {
    // The file being written never takes its real name.
    DiscardOutput();
    EndAesEntry();
  }
  CloseDirectory();
  ForgetFolders();  // the folders held through the run are released however it ended
  ShowBusy(0);
  ctx.busy = 0;
  AbortPoint = previous;
  return result;
}

void WalkArchive() {
  for (;;) {
    uint8_t signature[4];
    if (OsRead(ctx.archive, signature, 4) != 4) {
      if (!ctx.spanned) ReadError(READ_SIGNATURE);
      // The bytes the old disk gave are dropped; the record starts on the new one.
      RequestDisk((uint16_t)(ctx.currentDisk + 1), ctx.spanExe);
      if (OsRead(ctx.archive, signature, 4) != 4) ReadError(READ_SIGNATURE_NEXT_DISK);
    }
    if (SameSignature(signature, ctx.localSignature)) {
      ExtractLocalEntry();
    } else if (SameSignature(signature, ctx.spanningSignature)) {
      if (!ctx.spanned) FatalCatalogueError(MSG_INVALID_HEADER);
    } else if (SameSignature(signature, ctx.centralSignature)) {
      if (ctx.spanned) return;
      SkipCentralHeader();
    } else if (SameSignature(signature, ctx.endSignature)) {
      ReadEndRecord();
      return;
    } else if (signature[0] == ctx.endSignature[0] && signature[1] == ctx.endSignature[1] &&
               signature[2] == 6 && (signature[3] == 6 || signature[3] == 7)) {
      SkipZip64Record(signature[3] == 7);
    } else if (SameSignature(signature, ctx.spanMarkerSignature)) {
      // passed over, spanned or not
    } else if (!ctx.spanned) {
      FatalCatalogueError(MSG_INVALID_HEADER);
    }
  }
}

static void DecodeLocalHeader(const uint8_t* b, LocalHeader& entry) {
  entry.versionNeeded = Get16(b);
  entry.flags = Get16(b + 2);
  entry.method = Get16(b + 4);
  entry.modTime = Get16(b + 6);
  entry.modDate = Get16(b + 8);
  entry.crc = Get32(b + 10);
  entry.compressedSize = Get32(b + 14);
  entry.uncompressedSize = Get32(b + 18);
  entry.nameLength = Get16(b + 22);
  entry.extraLength = Get16(b + 24);
}

// A listed entry's data is passed over. In a set it may go on over the next disks, so it
// is read through, block by block as extraction reads it; what is read is dropped.
static void PassOverData() {
  if (!ctx.spanned) {
    SkipForward(ctx.entry.compressedSize);
    return;
  }
  while (ReadEntryData(ctx.inBuffer, STAGING_LIMIT) > 0) continue;
}

// A ZIP64 extra field holds an 8-byte size for each header size that is 0xFFFFFFFF, the
// uncompressed one first. A field too short for them is damage.
static void ReadZip64Sizes(const uint8_t* field, uint32_t size) {
  LocalHeader& entry = ctx.entry;
  uint64_t* values[2] = {&entry.uncompressedSize, &entry.compressedSize};
  uint32_t at = 0;
  for (uint64_t* value : values) {
    if (*value != SIZE_IN_ZIP64) continue;
    if (size - at < 8) FatalCatalogueError(MSG_INVALID_HEADER);
    *value = Get32(field + at) | (uint64_t)Get32(field + at + 4) << 32;
    if (*value >= SIZE_LIMIT) FatalCatalogueError(MSG_INVALID_HEADER);
    at += 8;
  }
  ctx.zip64 = 1;
}

// Reads the extra field: the ZIP64 sizes, an AES field for TakeAesExtra, and Info-ZIP's
// Unicode Path (version 1) made for this very name: its CRC-32 of the stored name matches.
// Its UTF-8 name then replaces the stored one (a tool that knows no UTF-8 kept the other
// for itself), and 1 is returned.
static int ReadExtraField(uint32_t left) {
  int found = 0;
  TakeAesExtra(0);
  uint8_t* field = ctx.inBuffer;  // free between entries
  while (left >= 4) {
    if (OsRead(ctx.archive, field, 4) != 4) ReadError(READ_NAME);
    uint32_t id = Get16(field), size = Get16(field + 2);
    left -= 4;
    if (size > left) size = left;
    left -= size;
    if (id == ZIP64_EXTRA_ID && size <= NAME_BYTES) {
      if (OsRead(ctx.archive, field, size) != (int32_t)size) ReadError(READ_NAME);
      ReadZip64Sizes(field, size);
    } else if (id == AES_EXTRA_ID && size == AES_EXTRA_SIZE) {
      // An AES entry's parameters, for StartAesEntry.
      if (OsRead(ctx.archive, field, size) != (int32_t)size) ReadError(READ_NAME);
      TakeAesExtra(field);
    } else if (id == UNICODE_PATH_ID && size > UNICODE_PATH_HEAD && size - UNICODE_PATH_HEAD <= NAME_BYTES) {
      if (OsRead(ctx.archive, field, size) != (int32_t)size) ReadError(READ_NAME);
      if (!found && field[0] == 1 &&
          Get32(field + 1) == CrcOfBlock((const uint8_t*)ctx.entryName, ctx.entry.nameLength)) {
        size -= UNICODE_PATH_HEAD;
        __builtin_memcpy(ctx.entryName, field + UNICODE_PATH_HEAD, size);
        ctx.entryName[size] = 0;
        found = 1;
      }
    } else {
      SkipForward(size);
    }
  }
  SkipForward(left);
  return found;
}

// The name in UTF-8: one declared UTF-8 must be so, and is counted in UTF-16 units as
// Windows counts it; any other is in the ANSI code page, limited in bytes as it always was.
static void DecodeEntryName(int utf8) {
  if (utf8) {
    int valid;
    uint32_t units = Utf16Length(ctx.entryName, &valid);
    if (!valid) FatalMessage(MSG_BAD_UTF8_NAME, ctx.entryName);
    if (units > NAME_LIMIT) FatalCatalogueError(MSG_NAMES_TOO_LONG);
  } else {
    if (ctx.entry.nameLength > NAME_LIMIT) FatalCatalogueError(MSG_NAMES_TOO_LONG);
    OsAnsiToUtf8(ctx.entryName, PATH_SIZE);
  }
}

void ExtractLocalEntry() {
  LocalHeader& entry = ctx.entry;
  uint8_t record[LOCAL_HEADER_SIZE];
  if (OsRead(ctx.archive, record, sizeof record) != (int32_t)sizeof record) {
    if (!ctx.spanned) ReadError(READ_LOCAL_HEADER);
    RequestDisk((uint16_t)(ctx.currentDisk + 1), ctx.spanExe);
    if (OsRead(ctx.archive, record, sizeof record) != (int32_t)sizeof record)
      ReadError(READ_LOCAL_HEADER_NEXT_DISK);
  }
  DecodeLocalHeader(record, entry);
  TakeCentralRecord(record);
  ctx.zip64 = 0;
  ctx.encrypted = entry.flags & 1;
  ctx.hasDescriptor = (entry.flags >> 3) & 1;
  if (entry.nameLength > NAME_BYTES) FatalCatalogueError(MSG_NAMES_TOO_LONG);
  ReadEntryName(entry.nameLength, ctx.entryName, PATH_SIZE);
  CompareLocalName(ctx.entryName);
  int unicodePath = ReadExtraField(entry.extraLength);
  CompareLocalSizes();
  DecodeEntryName(unicodePath | (entry.flags & UTF8_NAME_FLAG));

  // A local entry without a name cannot be placed anywhere: the record is damaged.
  size_t length = TextLength(ctx.entryName);
  if (length == 0) FatalCatalogueError(MSG_INVALID_HEADER);
  int fault = EntryNameFault(ctx.entryName);
  if (fault != NAME_SAFE)
    FatalMessage(fault == NAME_EMPTY_PART || fault == NAME_LOSES_END ? MSG_INVALID_NAME : MSG_UNSAFE_NAME,
                 ctx.entryName);

  CopyText(ctx.currentFile, ctx.entryName, PATH_SIZE);
  int listed = ListEntry();  // brivel-extract -l: shown, and none of its data is read
  char last = ctx.entryName[length - 1];
  if (IsSeparator(last)) {
    if (!ctx.testOnly) MakeFolders();
    // Whatever a folder entry states, the walk goes on after its stated data: bytes there
    // are never read as records that no listing shows.
    SkipForward(entry.compressedSize);
  } else if (listed) {
    PassOverData();
  } else if (ctx.encrypted && !ctx.password && ctx.passOverLocked) {
    // brivel-make's check without a password: only where the data ends can be checked.
    SkipForward(entry.compressedSize);
  } else if (ctx.testOnly || (JoinTargetPath() && MakeFolders() && ConfirmOverwrite())) {
    // Strong encryption would fail the password check whatever the password: say what is
    // wrong instead.
    if (entry.flags & STRONG_ENCRYPTION_FLAG) FatalMessage(MSG_UNSUPPORTED_ENCRYPTION, ctx.currentFile);
    int fits = entry.method == AES_METHOD ? StartAesEntry() : !ctx.encrypted || CheckPassword();
    if (!fits) FatalCatalogueError(ctx.password ? MSG_WRONG_PASSWORD : MSG_NO_PASSWORD);
    ExtractEntryData();
  } else {
    // Declined at the overwrite question: the data, an encryption header included, is
    // passed over unread.
    SkipForward(entry.compressedSize);
  }
  if (ctx.hasDescriptor) SkipForward(ctx.zip64 ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE);
}

void SkipCentralHeader() {
  uint8_t header[CENTRAL_HEADER_SIZE];
  if (OsRead(ctx.archive, header, sizeof header) != (int32_t)sizeof header) ReadError(READ_CENTRAL_HEADER);
  uint16_t nameLength = Get16(header + 24);
  if (nameLength > (Get16(header + 4) & UTF8_NAME_FLAG ? NAME_BYTES : NAME_LIMIT))
    FatalCatalogueError(MSG_NAMES_TOO_LONG);
  ReadEntryName(nameLength, ctx.entryName, PATH_SIZE);
  SkipForward(Get16(header + 26));
  SkipForward(Get16(header + 28));
}

// The ZIP64 end record (its size, then that many bytes) or its locator (16 bytes), in front
// of the end record: nothing in them is needed to walk the entries.
void SkipZip64Record(int locator) {
  uint8_t size[8];
  if (locator) {
    SkipForward(ZIP64_LOCATOR_SIZE);
    return;
  }
  if (OsRead(ctx.archive, size, sizeof size) != (int32_t)sizeof size) ReadError(READ_END_RECORD);
  uint64_t length = Get32(size) | (uint64_t)Get32(size + 4) << 32;
  if (length >= SIZE_LIMIT) FatalCatalogueError(MSG_INVALID_HEADER);
  SkipForward(length);
}

void ReadEndRecord() {
  uint8_t record[END_RECORD_SIZE];
  if (OsRead(ctx.archive, record, sizeof record) != (int32_t)sizeof record) ReadError(READ_END_RECORD);
  SkipForward(Get16(record + 16));
}
