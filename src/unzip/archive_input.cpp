#include "unzip/archive_input.h"
#include "messages/message_text.h"
#include "platform/os.h"
#include "platform/text.h"
#include "unzip/abort.h"
#include "unzip/span.h"

ExtractContext ctx = {};

int32_t ReadStoredData(uint8_t* buffer, uint32_t max) {
  uint64_t left = ctx.entry.compressedSize;
  if (left == 0) return 0;
  uint32_t want = left < max ? (uint32_t)left : max;
  int32_t got = OsRead(ctx.archive, buffer, want);
  if (ctx.spanned && got != -1 && got != (int32_t)want) {
    // The disk ended inside the entry: what it gave is used in full and the next block
    // comes from the next disk; a block it gave nothing of is read from there at once.
    RequestDisk((uint16_t)(ctx.currentDisk + 1), ctx.spanExe);
    if (got == 0) got = OsRead(ctx.archive, buffer, want);
    // Nothing at all from the new disk is a block still short, not the end of the data.
    if (got > 0) want = (uint32_t)got;
  }
  if (got != (int32_t)want) ReadError(READ_ENTRY_DATA);
  ctx.entry.compressedSize -= (uint32_t)got;
  return got;
}

void FatalMessage(int n, const char* argument) {
  FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(n), argument);
  FatalError(ctx.messageText);
}

void ReadError(ReadErrorCode code) {
  FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_READ_ERROR), ctx.selfPath);
  char suffix[16];
  FormatText(suffix, sizeof suffix, " <%d>", code);
  AppendText(ctx.messageText, suffix, MESSAGE_SIZE);
  FatalError(ctx.messageText);
}

