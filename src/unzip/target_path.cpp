// The target path of an entry under the unzip folder, and the folders it needs, made top
// down and held open through a run.
#include "unzip/target_path.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/io.h"
#include "unzip/paths.h"

enum {
  FOLDER_COPY_SIZE = PATH_SIZE + 1 + NAME_BYTES,  // unzip folder, separator and name fit
  // The unzip folder, and a name's levels: each has a character and a separator at least.
  HELD_LEVELS = 2 + NAME_LIMIT / 2,
};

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

// Where the entry's name begins in a path joined under the unzip folder.
static size_t NameStart() {
  size_t length = TextLength(ctx.unzipFolder);
  return length && !EndsWithSeparator(ctx.unzipFolder) ? length + 1 : length;
}

// The folders of this run, held open: the unzip folder, and below it each level of the
// last path MakeFolders went through. Entries mostly share their folders, so a level held
// already is not looked at again. Files are made, placed and removed by name in the
// deepest one, so a folder swapped for a link meanwhile sends nothing elsewhere: what is
// written goes into the folder held, wherever it went, and a level entered again by name
// is never a link. Natively a held folder can still go away: that shows when a folder or
// the output file cannot be made in it, and then every level is entered again by name. On
// Windows the run stops there: only from outside Windows can a held folder go away.
static OsFolder held[HELD_LEVELS];
static int heldCount;                     // 0: none
static uint16_t levelEnd[HELD_LEVELS];    // where each held level's name ends in the path
static char knownFolder[FOLDER_COPY_SIZE];  // the held levels' names, where the path has them
static int reached;                       // the held levels reach the last path's deepest folder
static int foldersTrusted;                // the last MakeFolders took levels it held already

int FoldersFromRecord() {
#ifdef _WIN32
  return 0;  // a held folder cannot go away: it is held without sharing deletion
#else
  return foldersTrusted;
#endif
}

// Releases the levels from level down.
static void ReleaseFrom(int level) {
  while (heldCount > level) OsClose(held[--heldCount]);
}

void ForgetFolders() {
  ReleaseFrom(0);
  reached = 0;
}

OsFolder TargetFolder() {
  return reached ? held[heldCount - 1] : 0;
}

int TargetExists() {
  return OsExistsAt(TargetFolder(), BaseName(ctx.entryName));
}

// Under Wine a link made outside Windows opens as the folder it leads to; its name still
// tells what it is.
static int IsLink(const char* path) {
  uint32_t attributes = 0;
  return OsFindPath(path, &attributes, 0) && (attributes & OS_ATTRIBUTE_LINK);
}

int MakeFolders() {
  char copy[FOLDER_COPY_SIZE];
  int folderEntry = EndsWithSeparator(ctx.entryName);
  if (folderEntry) {
    // A folder entry has not been joined: join it here as a file is, without the one
    // leading separator.
    CopyText(copy, ctx.unzipFolder, sizeof copy);
    if (ctx.unzipFolder[0] && !EndsWithSeparator(ctx.unzipFolder)) AppendText(copy, "\\", sizeof copy);
    AppendText(copy, RelativeName(ctx.entryName), sizeof copy);
  } else {
    CopyText(copy, ctx.entryName, sizeof copy);
  }

  if (copy[0] && copy[1] == ':' && !IsValidDrive(copy)) {
    copy[1] = 0;
    FatalMessage(MSG_INVALID_DRIVE, copy);
  }

  char* name = copy + NameStart();  // the first level below the unzip folder
  char* end = BaseName(copy);
  foldersTrusted = heldCount > 0;
  if (!heldCount) {
    // The unzip folder and the folders above it are the user's choice: made by path, a
    // link among them followed.
    char* p = copy;
    if (copy[0] == '\\' && copy[1] == '\\') {
      // A UNC path: the server and the share are never made.
      p = copy + 2;
      while (*p && !IsSeparator(*p)) p++;
      if (*p) p++;
      while (*p && !IsSeparator(*p)) p++;
    }
    if (IsSeparator(*p)) p++;
    while (p < name) {
      while (!IsSeparator(*p)) p++;
      *p = 0;
      int bareDrive = TextLength(copy) == 2 && copy[1] == ':';
      if (!PathExists(copy, 0) && !bareDrive && !OsMakeFolder(copy)) FatalMessage(MSG_CANNOT_CREATE_FOLDER, copy);
      *p++ = '\\';
    }
    char first = *name;
    *name = 0;
    held[0] = OsOpenFolder(copy[0] ? copy : ".");
    *name = first;
    heldCount = held[0] != 0;
  }

  int whole = heldCount > 0;  // every level so far is held
  int level = 1;              // the next level below the unzip folder
  for (char* p = name; whole && p < end;) {
    char* cut = p;
    while (!IsSeparator(*cut)) cut++;
    *cut = 0;
    size_t from = (size_t)(p - copy), to = (size_t)(cut - copy);
    if (p[0] != '.' || p[1]) {  // "." is the folder itself
      // A folder entry's own folder is always looked at.
      int same = level < heldCount && levelEnd[level] == to && !(folderEntry && cut + 1 == end);
      for (size_t i = from; same && i < to; i++) same = knownFolder[i] == copy[i];
      if (!same) ReleaseFrom(level);
      if (level == heldCount) {
        OsFolder folder = IsLink(copy) ? 0 : OsEnterFolder(held[level - 1], p);
        if (folder) {
          held[heldCount++] = folder;
          levelEnd[level] = (uint16_t)to;
          __builtin_memcpy(knownFolder + from, p, to - from);
        } else if (OsExistsAt(held[level - 1], p)) {
          // A file or a link has the name: the failure shows when the file is made.
          whole = 0;
        } else if (FoldersFromRecord()) {
          // A level held may have gone: start again and enter every level by name.
          ForgetFolders();
          return MakeFolders();
        } else {
          FatalMessage(MSG_CANNOT_CREATE_FOLDER, copy);
        }
      }
      level++;
    }
    *cut = '\\';
    p = cut + 1;
  }
  // The deepest folder of this path is the one held last.
  if (whole) ReleaseFrom(level);
  reached = whole;
  // Outside a run nothing is held.
  if (!ctx.busy) ForgetFolders();
  return 1;
}
