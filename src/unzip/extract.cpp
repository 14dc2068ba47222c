// One local entry into one file under the unzip folder: the overwrite decision, and the
// entry's data copied or inflated into the output file with its CRC and size checked.
#include "unzip/extract.h"
#include "platform/os.h"
#include "platform/text.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
#include "unzip/aes.h"
#include "unzip/context.h"
#include "unzip/io.h"
#include "unzip/paths.h"
#include "unzip/ui_ops.h"
#include "unzip/output_file.h"

int ConfirmOverwrite() {
  if (ctx.overwrite) return 1;
  if (!TargetExists()) return 1;
  if (ctx.meterShown) SetProgress(ProgressPercent(ctx.bytesDone, ctx.totalSize));
  CopyText(ctx.currentFile, ctx.entryName, PATH_SIZE);
  FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_OVERWRITE_QUESTION), ctx.currentFile);
  int answer = AskOverwrite(ctx.messageText);
  if (answer == IDCANCEL) Unwind(1);
  return answer == IDYES;
}

// Stored data: read straight into the staging buffer, which is written whenever full. A
// spanned set's disks change where a 2048-byte block comes up short, so its data is read
// in those blocks and gathered there.
static void CopyStored() {
  for (;;) {
    uint8_t* from = ctx.spanned ? ctx.inBuffer : ctx.outCursor;
    uint32_t room = OUTPUT_RUN - (uint32_t)ctx.stagingCount;
    int32_t got = ReadEntryData(from, ctx.spanned ? (uint32_t)STAGING_LIMIT : room);
    if (got == 0) return;
    while (got > 0) {
      uint32_t n = (uint32_t)got < room ? (uint32_t)got : room;
      if (from != ctx.outCursor) __builtin_memcpy(ctx.outCursor, from, n);
      ctx.outCursor += n;
      ctx.stagingCount += (int32_t)n;
      from += n;
      got -= (int32_t)n;
      if (ctx.stagingCount == OUTPUT_RUN) FlushOutput();
      room = OUTPUT_RUN - (uint32_t)ctx.stagingCount;
    }
  }
}

void ExtractEntryData() {
  // A stream that ends before its stated compressed size, or needs more than it, is
  // damage: what lies in the unused bytes would otherwise be walked as entries of their own.
  uint64_t misfit = 0;
  ctx.CrcValue = 0xFFFFFFFF;
  ctx.entryBytes = 0;
  ctx.stagingCount = 0;
  ctx.outCursor = ctx.staging;
  if (!ctx.testOnly) CreateOutputFile();
  if (ctx.entry.compressedSize != 0) {
    switch (ctx.entry.method) {
      case 0:
        ShowUnzipStatus();
        CopyStored();
        break;
      case 8:
        ShowUnzipStatus();
        misfit = InflateEntry() != INFLATE_DONE;
        misfit |= UnusedInputBytes(ctx.inflater);
        break;
      default:
        FatalCatalogueError(MSG_UNSUPPORTED_METHOD);
    }
  }
  ctx.filesDone++;
  if (ctx.stagingCount > 0) FlushOutput();
  if (!ctx.testOnly) {
    SetEntryTime();
    OsClose(ctx.output);
    ctx.output = 0;
  }
  FinishAesEntry();  // authenticated before the CRC: a changed entry is told as such
  misfit |= ctx.entry.compressedSize;  // what the entry's data left unread
  uint32_t crc = ~ctx.CrcValue;
  if (crc != ctx.entry.crc) {
    FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_BAD_CRC), ctx.currentFile, crc,
               ctx.entry.crc);
    FatalError(ctx.messageText);
  }
  if (ctx.entryBytes != ctx.entry.uncompressedSize || misfit) FatalMessage(MSG_WRONG_SIZE, ctx.currentFile);
  if (ctx.testOnly) return;
  PlaceOutputFile();
  if (ctx.placedEntry) ctx.placedEntry();
}
