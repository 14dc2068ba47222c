// Path helpers and the entry-name check.
#include "unzip/paths.h"
#include "platform/os.h"

static int IsSeparator(char c) {
  return c == '\\' || c == '/';
}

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
  if (folderFlag && (attributes & OS_ATTRIBUTE_FOLDER)) *folderFlag = OS_ATTRIBUTE_FOLDER;
  return 1;
}

// A component made of dots and blanks with at least two dots: "..", and the forms that
// some file systems read the same way ("...", ".. ").
static int ClimbsOut(const char* start, const char* end) {
  int dots = 0;
  for (const char* p = start; p < end; p++) {
    if (*p == '.') dots++;
    else if (*p != ' ') return 0;
  }
  return dots >= 2;
}

int IsSafeEntryName(const char* name) {
  if (IsSeparator(*name)) name++;
  if (IsSeparator(*name)) return 0;
  const char* start = name;
  for (const char* p = name;; p++) {
    if (*p == ':') return 0;
    if (*p == 0 || IsSeparator(*p)) {
      if (ClimbsOut(start, p)) return 0;
      if (*p == 0) return 1;
      start = p + 1;
    }
  }
}
