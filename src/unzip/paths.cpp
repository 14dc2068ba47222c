// Path helpers.
#include "unzip/paths.h"
#include "platform/os.h"
#include "platform/text.h"

// Scanning starts at the second character, so "\\a" gives "\\a" whole, while "a\\" gives the empty
// text after its separator.
const char* BaseName(const char* path) {
  const char* base = path;
  if (*path == 0) return path;
  for (const char* p = path + 1; *p; p++)
    if (IsSeparator(*p)) base = p + 1;
  return base;
}

int PathExists(const char* path, uint32_t* folderFlag) {
  uint32_t attributes = 0;
  if (!OsFindPath(path, &attributes, 0)) return 0;
  // The flag is only ever set here, never cleared, so a caller must zero it before asking.
  if (folderFlag && (attributes & OS_ATTRIBUTE_FOLDER)) *folderFlag = OS_ATTRIBUTE_FOLDER;
  return 1;
}
