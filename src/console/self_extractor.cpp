// The stub's start-up for a self-extractor file read from outside: the header comes from
// the file (found by its marker) instead of the program's own data; everything after
// that is the stub's own sequence.
#include "console/console.h"
#include <string.h>
#include "unzip/crc.h"
#include "platform/os.h"
#ifndef _WIN32
#include "platform/posix/drive_map.h"
#endif
#include "platform/text.h"
#include "platform/utf8.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "unzip/ui_ops.h"
#include "unzip/context.h"
#include "unzip/crypt.h"
#include "unzip/walk.h"

FILE* OpenSelfExtractorFile(const char* path) {
#ifdef _WIN32
  // The name is UTF-8, as the engine takes it: opened through the wide call.
  wchar_t wide[PATH_SIZE];
  if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, PATH_SIZE)) return nullptr;
  return _wfopen(wide, L"rb");
#else
  // A path on a mapped drive (a disk of a set) names a host file through the drive map.
  char host[4096];
  return OsHostPath(path, host, sizeof host) ? fopen(host, "rb") : nullptr;
#endif
}

int FindSfxHeader(const char* path, SfxHeader* header) {
  FILE* file = OpenSelfExtractorFile(path);
  if (!file) return 0;
  static const uint8_t marker[8] = SFX_MARKER_BYTES;
  std::vector<uint8_t> block(1 << 16);
  size_t kept = 0;
  long blockStart = 0;  // file offset of block[0]
  int found = 0;
  for (;;) {
    size_t got = fread(block.data() + kept, 1, block.size() - kept, file);
    size_t have = kept + got;
    for (size_t i = 0; i + 8 <= have; i++) {
      if (memcmp(block.data() + i, marker, 8) != 0) continue;
      found = fseek(file, blockStart + (long)i, SEEK_SET) == 0 &&
              fread(header, 1, sizeof *header, file) == sizeof *header;
      fclose(file);
      return found;
    }
    if (got == 0) break;
    // Keep the last 7 bytes: a marker may straddle two blocks.
    kept = have < 7 ? have : 7;
    memmove(block.data(), block.data() + have - kept, kept);
    blockStart += (long)(have - kept);
  }
  fclose(file);
  return 0;
}

void SetPassword(const char* password) {
  WipePassword();
  if (!password) return;
  size_t length = strlen(password);
  ctx.password = (char*)OsAlloc((uint32_t)length + 1);
  if (ctx.password) memcpy(ctx.password, password, length + 1);
}

int OpenSelfExtractor(const char* path) {
  // Opening again replaces what an earlier open made; the text blocks are kept.
  FreeExtractor();
  if (!ctx.messageText && !AllocateTextBlocks()) {
    ShowMessage(HEADER_CORRUPT_TEXT, MB_ICONERROR);
    return 2;
  }
  if (!CopyText(ctx.selfPath, path, PATH_SIZE) || Utf16Length(path, nullptr) > WINDOWS_PATH_SIZE ||
      !FindSfxHeader(path, &sfxHeader)) {
    ShowMessage(HEADER_CORRUPT_TEXT, MB_ICONERROR);
    return 2;
  }
  ctx.currentDisk = 1;

  AbortContext previous = AbortPoint;
  int code = ARM_ABORT_POINT();
  if (code == 0) InitExtractor();
  AbortPoint = previous;
  // Giving up at a disk prompt ends it by the user's choice.
  if (code) return ConsoleUserCancelled() ? 1 : code;

  if (!CheckEntryPoint()) {
    ShowMessage(GetMessageText(MSG_DAMAGED), MB_ICONERROR);
    return 2;
  }
  const SfxHeader& header = Sfx();
  if (header.completeWord == 0) {
    ShowMessage(GetMessageText(MSG_INCOMPLETE), MB_ICONERROR);
    return 2;
  }
  ctx.overwrite = (header.flags & SFXF_OVERWRITE) != 0;
  ctx.encrypted = (header.flags & SFXF_ENCRYPTED) != 0;
  return 0;
}

int RunUnzip(const char* folder, int overwrite) {
  if (Utf16Length(folder, nullptr) > FOLDER_LIMIT || !CopyText(ctx.unzipFolder, folder, PATH_SIZE)) {
    ShowMessage(GetMessageText(MSG_FOLDER_TOO_LONG), MB_ICONERROR);
    return 2;
  }
  ctx.overwrite = overwrite;
  ctx.bytesDone = ctx.lastRepaint = 0;
  ctx.filesDone = 0;
  ctx.meterShown = 0;
  int result = UnzipArchive();
  if (result == 2 && ConsoleUserCancelled()) return 1;
  return result;
}

int RunTest() {
  ctx.testOnly = 1;
  int result = RunUnzip("", 0);
  ctx.testOnly = 0;
  return result;
}

void CloseSelfExtractor() {
  WipePassword();
  FreeExtractor();
  FreeTextBlocks();
  FreeResources();
  if (startupMessage) OsFree(startupMessage);
  startupMessage = 0;
}
