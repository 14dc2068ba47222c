// Changing disks of a spanned set.
#include "unzip/span.h"
#include "platform/os.h"
#include "platform/text.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
#include "unzip/ui_ops.h"
#include "unzip/context.h"

enum { LABEL_SIZE = 32 };

uint16_t ReadDiskNumber(const char* root) {
  char label[LABEL_SIZE];
  if (!OsVolumeLabel(root, label, sizeof label)) return NO_DISK_NUMBER;
  label[LABEL_SIZE - 1] = 0;
  const char prefix[] = "PKBACK#";
  for (int i = 0; prefix[i]; i++)
    if (label[i] != prefix[i]) return NO_DISK_NUMBER;
  const char* p = label;
  while (*p && *p != '.' && *p != ' ') p++;
  if (!*p) return NO_DISK_NUMBER;
  while (*p && (*p < '0' || *p > '9')) p++;
  // A separator without any number behind it is as unusable as no separator at all.
  if (!*p) return NO_DISK_NUMBER;
  uint32_t number = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    number = number * 10 + (uint32_t)(*p - '0');
    // A number that does not fit is unusable, never wrapped into another disk's number.
    if (number >= NO_DISK_NUMBER) return NO_DISK_NUMBER;
  }
  return (uint16_t)number;
}

// The disk's file: selfPath with the extension of its last component replaced (or
// added, when it has none).
static int DiskFilePath(char* path, uint32_t size, int exe) {
  if (!CopyText(path, ctx.selfPath, size)) return 0;
  char* dot = 0;
  for (char* p = path; *p; p++) {
    if (*p == '.') dot = p;
    if (IsSeparator(*p)) dot = 0;
  }
  if (dot) *dot = 0;
  return AppendText(path, exe ? ".EXE" : ".ZIP", size);
}

void RequestDisk(uint16_t number, int exe) {
  if (ctx.archive) OsClose(ctx.archive);
  ctx.archive = 0;
  const char drive[3] = {ctx.selfPath[0], ':', 0};
  const char root[4] = {ctx.selfPath[0], ':', '\\', 0};
  for (;;) {
    uint16_t found = ReadDiskNumber(root);
    while (found == NO_DISK_NUMBER) {
      FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_WRONG_LABEL), (int)number);
      int answer = AskForDisk(ctx.messageText, MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
      if (answer == IDIGNORE)
        found = number;  // the disk in the drive is taken as the one asked for
      else if (answer == IDRETRY)
        found = ReadDiskNumber(root);
      else
        AbortSilently();
    }
    ctx.currentDisk = found;
    if (found == number) break;
    FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_INSERT_DISK), (int)number, drive);
    if (!AskOkCancel(ctx.messageText)) AbortSilently();
  }
  char path[PATH_SIZE + 8];
  if (DiskFilePath(path, sizeof path, exe)) ctx.archive = OsOpenRead(path, OS_SHARE_DENY_WRITE);
  if (ctx.archive == OS_FILE_ERROR || ctx.archive == 0) {
    ctx.archive = 0;
    HeaderCorrupt();
  }
}
