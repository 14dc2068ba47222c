// The entry-name check, shared by the engine and the builder.
#include "unzip/entry_name.h"
#include "platform/text.h"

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
