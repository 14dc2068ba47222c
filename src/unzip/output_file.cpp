// The output file's life: made new under a temporary name beside its target, dated,
// and given the target's name once its data has been checked, or removed.
#include "unzip/output_file.h"
#include "unzip/target_path.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/io.h"
#include "unzip/paths.h"

// A file is written under a temporary name in its own folder and takes its real name only
// once its CRC holds, so a failure or an abort on the way leaves no broken file under a
// real name and an existing file keeps its old content. Each name is made in the folder
// that MakeFolders holds, never by path. The name is "~bv" and 8 hex digits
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
    file = NameOutputTemp() ? OsCreateAt(TargetFolder(), BaseName(ctx.outputTemp)) : OS_FILE_ERROR;
  return file;
}

// A file downloaded from the internet carries its zone, and Windows shows the files taken
// out of it as coming from there too (SmartScreen, Protected View): so do we, writing the
// same zone to each temporary file before it takes its name. A zone is a short text
// beginning "[ZoneTransfer]"; anything else, or more, is not passed on. Best effort: a
// volume without streams (FAT) gets none.
enum { ZONE_LIMIT = 4096 };
static char zone[ZONE_LIMIT + 1];
static uint32_t zoneSize;

void TakeZone(const char* path, int carry) {
  static const char ZONE_START[] = "[ZoneTransfer]";
  zoneSize = carry ? OsReadZone(path, zone, sizeof zone) : 0;
  if (zoneSize > ZONE_LIMIT) zoneSize = 0;
  zone[zoneSize] = 0;  // a shorter text differs at its end
  for (uint32_t i = 0; ZONE_START[i]; i++)
    if (zone[i] != ZONE_START[i]) zoneSize = 0;
}

void CreateOutputFile() {
  CopyText(ctx.currentFile, ctx.entryName, PATH_SIZE);
  ctx.output = CreateOutputTemp();
  if (ctx.output < 0 && FoldersFromRecord()) {
    // A folder this run holds may have gone behind its back: enter every level again by
    // name and try once more.
    ForgetFolders();
    MakeFolders();
    ctx.output = CreateOutputTemp();
  }
  if (ctx.output < 0) {
    ctx.output = 0;
    ctx.outputTemp[0] = 0;
    FatalMessage(MSG_CANNOT_CREATE_FILE, ctx.currentFile);
  }
  if (zoneSize) OsWriteZoneAt(TargetFolder(), BaseName(ctx.outputTemp), zone, zoneSize);
}

void DiscardOutput() {
  if (ctx.output) OsClose(ctx.output);
  ctx.output = 0;
  if (ctx.outputTemp[0]) {
    OsDeleteAt(TargetFolder(), BaseName(ctx.outputTemp));
    if (zoneSize) OsDropZoneAt(TargetFolder(), BaseName(ctx.outputTemp));
  }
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

void PlaceOutputFile() {
  // A target that cannot be replaced (a folder, a read-only file, a file in use) keeps
  // what it had; the run's unwind removes the temporary file.
  if (!OsReplaceAt(TargetFolder(), BaseName(ctx.outputTemp), BaseName(ctx.entryName)))
    FatalMessage(MSG_CANNOT_CREATE_FILE, ctx.currentFile);
  if (zoneSize) OsDropZoneAt(TargetFolder(), BaseName(ctx.outputTemp));
  ctx.outputTemp[0] = 0;
}
