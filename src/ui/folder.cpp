// The unzip folder's default.
#include "ui/folder.h"
#include "platform/os.h"
#include "platform/text.h"
#include "resources/messages.h"
#include "unzip/context.h"
#include "unzip/paths.h"

enum {
  ENV_ROOM = WINDOWS_PATH_SIZE + 1,  // a TMP or TEMP value must fit this with its terminator
  WINDOWS_ROOM = 250,                // and the Windows folder this, leaving room for "\\TEMP"
};                                   // (UTF-16 units, as the platform counts)

void TrimTrailingBackslash(char* text) {
  size_t length = TextLength(text);
  if (length > 2 && text[length - 1] == '\\' && text[length - 2] != '\\' &&
      text[length - 2] != ':')
    text[length - 1] = 0;
}

int AppendBackslash(char* text, uint32_t size) {
  size_t length = TextLength(text);
  if (length && IsSeparator(text[length - 1])) return 1;
  if (length + 2 > size) return 0;
  text[length] = '\\';
  text[length + 1] = 0;
  return 1;
}

// A value that did not fit comes back as the size it needs, unfilled: never usable, so
// that a long folder is never cut into a different one.
static int ReadEnvFolder(const char* name, char* scratch) {
  uint32_t length = OsGetEnv(name, scratch, ENV_ROOM);
  return length != 0 && length < ENV_ROOM && scratch[0];
}

static int WindowsTempFolder(char* scratch) {
  uint32_t length = OsWindowsFolder(scratch, WINDOWS_ROOM);
  if (length == 0 || length >= WINDOWS_ROOM) return 0;
  if (!AppendBackslash(scratch, PATH_SIZE) || !AppendText(scratch, GetMessageText(MSG_TEMP_VARIABLE), PATH_SIZE))
    return 0;
  uint32_t folderFlag = 0;
  if (!PathExists(scratch, &folderFlag)) {
    if (!OsMakeFolder(scratch)) return 0;
  } else if (folderFlag != OS_ATTRIBUTE_FOLDER) {
    return 0;  // a file of that name
  }
  return 1;
}

int ChooseTempFolder(char* destination) {
  char scratch[PATH_SIZE];
  scratch[0] = 0;
  if (!ReadEnvFolder("TMP", scratch) && !ReadEnvFolder("TEMP", scratch) &&
      !WindowsTempFolder(scratch))
    return 0;
  TrimTrailingBackslash(scratch);
  CopyText(destination, scratch, PATH_SIZE);
  return 1;
}

void CompleteUnzipFolder() {
  char* folder = ctx.unzipFolder;
  if (folder[0] == 0) {
    ChooseTempFolder(folder);
  } else if (folder[0] == '.' && folder[1] == 0) {
    // A current folder too long to fit leaves ".", which still names it.
    char here[PATH_SIZE];
    uint32_t length = OsCurrentFolder(here, ENV_ROOM);
    if (length != 0 && length < ENV_ROOM) CopyText(folder, here, PATH_SIZE);
  }
}
