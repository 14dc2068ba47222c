// The extractor's initialisation under the start-up abort point, and its release.
#include "stub/startup.h"
#include "unzip/crc.h"
#include "platform/os.h"
#include "platform/text.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "stub/header.h"
#include "unzip/ui_ops.h"
#include "unzip/context.h"
#include "unzip/extract.h"
#include "unzip/output_file.h"
#include "unzip/span.h"

char* titleText;
char* infoText;
char* startupMessage;
int autoMode;
char runProgram[RUN_PROGRAM_LIMIT + 1];
char runArguments[RUN_ARGUMENTS_LIMIT + 1];

int AllocateTextBlocks() {
  titleText = (char*)OsAlloc(TITLE_SIZE);
  infoText = (char*)OsAlloc(INFO_SIZE);
  ctx.messageText = (char*)OsAlloc(MESSAGE_SIZE);
  return titleText && infoText && ctx.messageText;
}

void FreeTextBlocks() {
  OsFree(titleText);
  OsFree(infoText);
  OsFree(ctx.messageText);
  titleText = infoText = ctx.messageText = 0;
}

// The record signatures are never stored whole, so the stub's own bytes never look like
// a ZIP record to a tool scanning the file: each is "P" followed by a stored tail. The
// leading 0 keeps a stray "P" in front of the table from completing the first one.
static const uint8_t signatureTails[16] = {0,   'K', 3,   4,   'K', 1,   2,   'K',
                                           5,   6,   'K', '0', '0', 'K', 7,   8};

static void Assemble(uint8_t* signature, int index) {
  const uint8_t* tail = signatureTails + 1 + 3 * index;
  // Hide the tail's values from the optimiser, which would otherwise store the whole
  // signature as one constant in the code.
  __asm__("" : "+r"(tail));
  signature[0] = 'P';
  signature[1] = tail[0];
  signature[2] = tail[1];
  signature[3] = tail[2];
}

void AssembleSignatures() {
  Assemble(ctx.localSignature, 0);
  Assemble(ctx.centralSignature, 1);
  Assemble(ctx.endSignature, 2);
  Assemble(ctx.spanMarkerSignature, 3);
  Assemble(ctx.spanningSignature, 4);
}

void OpenSelf() {
  ctx.archive = OsOpenRead(ctx.selfPath, OS_SHARE_DENY_WRITE);
  if (ctx.archive == OS_FILE_ERROR) {
    ctx.archive = 0;
    HeaderCorrupt();
  }
}

void UseLongSelfName(char* path) {
  char found[OS_NAME_SIZE];
  if (!OsFindPath(path, 0, found)) return;
  char* name = path;
  for (char* p = path; *p; p++)
    if (IsSeparator(*p)) name = p + 1;
  // A long name that would not fit leaves the short one, which names the same file.
  char longPath[PATH_SIZE];
  CopyText(longPath, path, PATH_SIZE);
  longPath[name - path] = 0;
  if (AppendText(longPath, found, PATH_SIZE - 3)) CopyText(path, longPath, PATH_SIZE);
}

void InitExtractor() {
  ctx.currentDisk = 1;
  AssembleSignatures();
  BuildCrcTable();
  OpenSelf();
  const SfxHeader& header = Sfx();
  if (header.crc != 0) CheckStubCrc(header.coveredLength, header.crc);
  ctx.archiveStart = header.coveredLength;
  ctx.totalSize = header.totalSize;
  if (header.extensions & SFXX_LARGE) ctx.totalSize |= (uint64_t)header.totalSizeHigh << 32;
  ctx.spanned = (header.flags & SFXF_SPANNED) != 0;
  ctx.spanExe = (header.flags & SFXF_SPAN_EXE) != 0;
  ctx.inflater.window = (uint8_t*)OsAlloc(WINDOW_BLOCK);
  ctx.inBuffer = (uint8_t*)OsAlloc(INPUT_BLOCK_SIZE);
  ctx.staging = (uint8_t*)OsAlloc(BLOCK_SIZE);
  if (!ctx.inflater.window || !ctx.inBuffer || !ctx.staging) HeaderCorrupt();
  UnpackResources();
  // A spanned set starts from disk 1, whose file is the self-extractor itself.
  if (ctx.spanned) RequestDisk(1, 1);
  ReadOptions();
  if (!ctx.spanned) CheckEndRecord();
  TakeZone(ctx.selfPath, !(header.extensions & SFXX_NO_ZONE));
}

int ShowStartupMessage() {
  if (!startupMessage) return 1;
  uint32_t flags = Sfx().flags;
  unsigned type = MB_TASKMODAL | MB_OK;
  if (flags & SFXF_STARTUP_ASK)
    type = MB_TASKMODAL | (flags & SFXF_STARTUP_OKCANCEL ? MB_OKCANCEL : MB_YESNO);
  const char* caption = (flags & SFXF_TITLE) && titleText[0] ? titleText : SFX_CAPTION;
  int answer = ShowTitledMessage(startupMessage, caption, type);
  if (answer == IDNO || answer == IDCANCEL) return 0;
  OsFree(startupMessage);
  startupMessage = 0;
  return 1;
}

void FreeExtractor() {
  OsFree(ctx.inflater.window);
  OsFree(ctx.inBuffer);
  OsFree(ctx.staging);
  ctx.inflater.window = 0;
  ctx.inBuffer = ctx.staging = 0;
  if (ctx.archive) OsClose(ctx.archive);
  ctx.archive = 0;
  DiscardOutput();
}
