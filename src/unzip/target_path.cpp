// The target path of an entry under the unzip folder, and the folders it needs, made top
// down and remembered through a run.
#include "unzip/target_path.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "messages/message_text.h"
#include "unzip/abort.h"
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

int FoldersFromRecord() {
  return foldersTrusted;
}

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
