// ReadOptions: the five strings the builder put in front of the archive, and the program
// an installer runs.
#include "platform/os.h"
#include "platform/text.h"
#include "unzip/abort.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "unzip/context.h"
#include "unzip/entry_name.h"
#include "unzip/span.h"

// Returns the string that starts at *cursor and moves the cursor past its terminator.
// A string without a terminator inside the block, or longer than limit, means the block
// is damaged: nothing is ever copied past a field.
static const char* NextString(const char** cursor, const char* end, uint32_t limit) {
  const char* text = *cursor;
  const char* p = text;
  while (p < end && *p) p++;
  if (p == end || (uint32_t)(p - text) > limit) HeaderCorrupt();
  *cursor = p + 1;
  return text;
}

// A text is kept in UTF-8; one in the ANSI code page (the block of an older file, or
// one made without UTF-8 texts) is converted.
static void TakeText(char* target, const char* text, uint32_t size, int utf8) {
  CopyText(target, text, size);
  if (!utf8) OsAnsiToUtf8(target, size);
}

void ReadOptions() {
  const SfxHeader& header = Sfx();
  if (header.optionsOffset == 0) return;
  int run = header.extensions & SFXX_RUN;
  if (header.coveredLength < header.optionsOffset ||
      header.coveredLength - header.optionsOffset > (run ? OPTIONS_BLOCK_LIMIT : OPTIONS_LIMIT))
    HeaderCorrupt();
  uint32_t length = header.coveredLength - header.optionsOffset;
  if (ctx.spanned) RequestDisk(1, 1);
  char block[OPTIONS_BLOCK_LIMIT];
  if (OsSeek(ctx.archive, header.optionsOffset, OS_SEEK_SET) != header.optionsOffset) HeaderCorrupt();
  if (OsRead(ctx.archive, block, length) != (int32_t)length) HeaderCorrupt();

  const char* cursor = block;
  const char* end = block + length;
  const char* folder = NextString(&cursor, end, FOLDER_LIMIT);
  NextString(&cursor, end, OPTIONS_LIMIT);  // kept by the builder, not used here
  const char* message = NextString(&cursor, end, STARTUP_MESSAGE_LIMIT);
  const char* title = NextString(&cursor, end, TITLE_LIMIT);
  const char* info = NextString(&cursor, end, INFO_LIMIT);
  if (run) {
    CopyText(runProgram, NextString(&cursor, end, RUN_PROGRAM_LIMIT), sizeof runProgram);
    CopyText(runArguments, NextString(&cursor, end, RUN_ARGUMENTS_LIMIT), sizeof runArguments);
    // The program is started from the unzip folder: a name that could lead out of it (a
    // drive, a ":", a ".." part, a leading separator) or none is a damaged block.
    if (IsSeparator(runProgram[0]) || !IsSafeEntryName(runProgram)) HeaderCorrupt();
  }

  int utf8 = header.extensions & SFXX_UTF8_TEXTS;
  TakeText(ctx.unzipFolder, folder, PATH_SIZE, utf8);
  if (*message) {
    startupMessage = (char*)OsAlloc(STARTUP_MESSAGE_SIZE);
    if (!startupMessage) HeaderCorrupt();
    TakeText(startupMessage, message, STARTUP_MESSAGE_SIZE, utf8);
  }
  if (header.flags & SFXF_TITLE) TakeText(titleText, title, TITLE_SIZE, utf8);
  TakeText(infoText, info, INFO_SIZE, utf8);
}
