// One local entry into one file under the unzip folder.
#include "unzip/extract.h"
#include "inflate/crc.h"
#include "inflate/inflate.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "resources/messages.h"
#include "stub/abort.h"
#include "stub/header.h"
#include "ui/ui_ops.h"
#include "unzip/context.h"
#include "unzip/io.h"
#include "unzip/paths.h"

enum { FOLDER_COPY_SIZE = PATH_SIZE + 1 + NAME_BYTES };  // unzip folder, separator and name fit

static int EndsWithSeparator(const char* text) {
  size_t length = TextLength(text);
  return length > 0 && IsSeparator(text[length - 1]);
}

// The stored name without the one leading separator that joining drops.
static const char* RelativeName(const char* name) {
  return IsSeparator(*name) ? name + 1 : name;
}

int JoinTargetPath() {
  char target[PATH_SIZE];
  int fits = CopyText(target, ctx.unzipFolder, sizeof target);
  if (ctx.unzipFolder[0] && !EndsWithSeparator(ctx.unzipFolder))
    fits &= AppendText(target, "\\", sizeof target);
  // The leading separator goes with an empty unzip folder too: kept, it would make the
  // name absolute.
  fits &= AppendText(target, RelativeName(ctx.entryName), sizeof target);
  // A cut path would name another file: refuse it instead.
  if (!fits || Utf16Length(target, 0) >= PATH_UNITS) FatalCatalogueError(MSG_NAMES_TOO_LONG);
  for (char* p = target; *p; p++)
    if (*p == '/') *p = '\\';
  CopyText(ctx.entryName, target, PATH_SIZE);
  return 1;
}

int IsValidDrive(const char* path) {
  char root[4] = {path[0], ':', '\\', 0};
  return OsDriveType(root) > 1;
}

// The folders this run has made or found: the deepest folder of the last path that
// MakeFolders went through, all of whose levels exist. Entries mostly share their
// folders, so the levels they share with it are not looked at again. A level that went
// away behind the run's back shows when a folder or the output file cannot be made: then
// every level is looked at again, as without this record.
static char knownFolder[FOLDER_COPY_SIZE];
static size_t knownLength;  // 0: none
static int foldersTrusted;  // the last MakeFolders took levels from the record

void ForgetFolders() {
  knownLength = 0;
}

// The length of the longest level of path, ending before limit, that the record holds.
static size_t KnownLevels(const char* path, size_t limit) {
  size_t known = 0, i = 0;
  for (; i < knownLength && i < limit && path[i]; i++) {
    char a = path[i], b = knownFolder[i];
    if (IsSeparator(a) != IsSeparator(b) || (!IsSeparator(a) && a != b)) return known;
    if (IsSeparator(a)) known = i;
  }
  if (i == knownLength && i < limit && IsSeparator(path[i])) known = i;
  return known;
}

int MakeFolders() {
  char copy[FOLDER_COPY_SIZE];
  int folderEntry = EndsWithSeparator(ctx.entryName);
  if (folderEntry) {
    // A folder entry has not been joined: join it here, keeping a leading separator
    // (which then shows as an empty level that cannot be made) unless there is no unzip
    // folder to keep it under.
    CopyText(copy, ctx.unzipFolder, sizeof copy);
    const char* name = ctx.entryName;
    if (!ctx.unzipFolder[0]) name = RelativeName(name);
    else if (!EndsWithSeparator(ctx.unzipFolder)) AppendText(copy, "\\", sizeof copy);
    AppendText(copy, name, sizeof copy);
  } else {
    CopyText(copy, ctx.entryName, sizeof copy);
  }

  if (copy[0] && copy[1] == ':' && !IsValidDrive(copy)) {
    copy[1] = 0;
    FatalMessage(MSG_INVALID_DRIVE, copy);
  }

  char* first = copy;
  if (copy[0] == '\\' && copy[1] == '\\') {
    // A UNC path: the server and the share are never made.
    first = copy + 2;
    while (*first && !IsSeparator(*first)) first++;
    if (*first) first++;
    while (*first && !IsSeparator(*first)) first++;
  }
  if (IsSeparator(*first)) first++;

  char* end = BaseName(copy);
  size_t deepest = (size_t)(end - copy) - 1;  // where the path's deepest folder ends
  // Outside a run nothing is remembered. A folder entry's own folder is always looked at.
  size_t trusted = ctx.busy ? KnownLevels(copy, folderEntry ? deepest : deepest + 1) : 0;
  foldersTrusted = trusted > 0;
  char* p = first;
  while (p < end) {
    while (!IsSeparator(*p)) p++;
    *p = 0;
    if ((size_t)(p - copy) > trusted) {
      int bareDrive = TextLength(copy) == 2 && copy[1] == ':';
      if (!PathExists(copy, 0) && !bareDrive && !OsMakeFolder(copy)) {
        if (!trusted) FatalMessage(MSG_CANNOT_CREATE_FOLDER, copy);
        // A remembered level may have gone: start again and look at every level.
        *p = '\\';
        trusted = 0;
        foldersTrusted = 0;
        knownLength = 0;
        p = first;
        continue;
      }
    }
    *p++ = '\\';
  }
  if (ctx.busy && end > copy) {
    knownLength = deepest;
    __builtin_memcpy(knownFolder, copy, deepest);
  }
  return 1;
}

int ConfirmOverwrite() {
  if (ctx.overwrite) return 1;
  if (!PathExists(ctx.entryName, 0)) return 1;
  if (ctx.meterShown) SetProgress(ProgressPercent(ctx.bytesDone, Sfx().totalSize));
  CopyText(ctx.currentFile, ctx.entryName, PATH_SIZE);
  FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_OVERWRITE_QUESTION), ctx.currentFile);
  int answer = AskOverwrite(ctx.messageText);
  if (answer == IDCANCEL) Unwind(1);
  return answer == IDYES;
}

// A file is written under a temporary name in its own folder and takes its real name only
// once its CRC holds, so a failure or an abort on the way leaves no broken file under a
// real name and an existing file keeps its old content. The name is "~bv" and 8 hex digits
// from the system's random source, and the file is made new by this run: a name that
// exists already (a file, or a link planted to send the data elsewhere) is never opened
// but passed by for another. At 11 characters it fits under any folder that
// CreateDirectoryW could make (247 characters).
enum { TEMP_NAME_TRIES = 64 };

static int NameOutputTemp() {
  CopyText(ctx.outputTemp, ctx.entryName, PATH_SIZE);
  size_t folder = (size_t)(BaseName(ctx.outputTemp) - ctx.outputTemp);
  uint32_t random;
  if (!OsRandom(&random, sizeof random)) return 0;
  if (!FormatText(ctx.outputTemp + folder, PATH_SIZE - folder, "~bv%08lx", random) ||
      Utf16Length(ctx.outputTemp, 0) >= WINDOWS_PATH_SIZE) {
    // A cut path would name another file: refuse it instead.
    ctx.outputTemp[0] = 0;
    FatalCatalogueError(MSG_NAMES_TOO_LONG);
  }
  return 1;
}

static OsFile CreateOutputTemp() {
  OsFile file = OS_FILE_EXISTS;
  for (int tries = 0; file == OS_FILE_EXISTS && tries < TEMP_NAME_TRIES; tries++)
    file = NameOutputTemp() ? OsCreate(ctx.outputTemp) : OS_FILE_ERROR;
  return file;
}

void CreateOutputFile() {
  CopyText(ctx.currentFile, ctx.entryName, PATH_SIZE);
  ctx.output = CreateOutputTemp();
  if (ctx.output < 0 && foldersTrusted) {
    // A folder this run made or found may have gone behind its back: look at every level
    // again, as without the record, and try once more.
    ForgetFolders();
    MakeFolders();
    ctx.output = CreateOutputTemp();
  }
  if (ctx.output < 0) {
    ctx.output = 0;
    ctx.outputTemp[0] = 0;
    FatalMessage(MSG_CANNOT_CREATE_FILE, ctx.currentFile);
  }
}

void DiscardOutput() {
  if (ctx.output) OsClose(ctx.output);
  ctx.output = 0;
  if (ctx.outputTemp[0]) OsDeleteFile(ctx.outputTemp);
  ctx.outputTemp[0] = 0;
}

void SetEntryTime() {
  unsigned time = ctx.entry.modTime, date = ctx.entry.modDate;
  unsigned seconds = time & 31, minutes = (time >> 5) & 63, hours = time >> 11;
  if (seconds > 29) seconds = 29;
  if (minutes > 59) minutes = 59;
  if (hours > 23) hours = 23;
  unsigned day = date & 31, month = (date >> 5) & 15, year = date >> 9;
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  // A date the clamps leave impossible (30 February) is refused by the platform; the
  // file then keeps the time it was written.
  OsSetFileDosTime(ctx.output, (uint16_t)(year << 9 | month << 5 | day),
                   (uint16_t)(hours << 11 | minutes << 5 | seconds));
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
  ctx.CrcValue = 0xFFFFFFFF;
  ctx.entryBytes = 0;
  ctx.inAvail = 0;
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
        Inflate();  // a damaged stream shows as a CRC mismatch below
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
  uint32_t crc = ~ctx.CrcValue;
  if (crc != ctx.entry.crc) {
    FormatText(ctx.messageText, MESSAGE_SIZE, GetMessageText(MSG_BAD_CRC), ctx.currentFile, crc,
               ctx.entry.crc);
    FatalError(ctx.messageText);
  }
  if (ctx.entryBytes != ctx.entry.uncompressedSize) FatalMessage(MSG_WRONG_SIZE, ctx.currentFile);
  if (ctx.testOnly) {
    if (ctx.checkTestedEntry) ctx.checkTestedEntry();
    return;
  }
  // A target that cannot be replaced (a folder, a read-only file, a file in use) keeps
  // what it had; the run's unwind removes the temporary file.
  if (!OsReplaceFile(ctx.outputTemp, ctx.entryName)) FatalMessage(MSG_CANNOT_CREATE_FILE, ctx.currentFile);
  ctx.outputTemp[0] = 0;
}
