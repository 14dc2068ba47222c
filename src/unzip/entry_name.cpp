// The entry-name check, shared by the engine and the builder.
#include "unzip/entry_name.h"
#include <stdint.h>
#include "platform/text.h"

static char ToUpper(char c) {
  return c >= 'a' && c <= 'z' ? (char)(c - ('a' - 'A')) : c;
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

// The device names, each ended by a blank; "#" stands for one digit 1 to 9.
static const char DEVICE_NAMES[] = "CON PRN AUX NUL COM# LPT# CONIN$ CONOUT$ ";

int IsDeviceName(const char* start, const char* end) {
  // Windows takes the name before the first dot, without the blanks that end it.
  const char* stop = start;
  while (stop < end && *stop != '.') stop++;
  while (stop > start && stop[-1] == ' ') stop--;
  // One pass over the list: p walks the name along the current device name, null once
  // they differ.
  const char* p = start;
  for (const char* d = DEVICE_NAMES; *d; d++) {
    if (*d == ' ') {
      if (p == stop) return 1;
      p = start;
    } else if (p && p < stop && (*d == '#' ? (uint8_t)(*p - '1') < 9 : ToUpper(*p) == *d)) {
      p++;
    } else {
      p = 0;
    }
  }
  return 0;
}

// A component that Windows writes under another name: it drops the dots and blanks at
// the end ("a." becomes "a"). "." alone stays where it is.
static int LosesItsEnd(const char* start, const char* end) {
  if (end - start == 1 && *start == '.') return 0;
  return end > start && (end[-1] == '.' || end[-1] == ' ');
}

int EntryNameFault(const char* name) {
  if (IsSeparator(*name)) name++;
  if (IsSeparator(*name)) return NAME_LEAVES_FOLDER;
  // Nothing but the separator: no file or folder to make.
  if (*name == 0) return NAME_EMPTY_PART;
  int fault = NAME_SAFE;
  const char* start = name;
  for (const char* p = name;; p++) {
    if (*p == ':') return NAME_LEAVES_FOLDER;
    if (*p == 0 || IsSeparator(*p)) {
      if (ClimbsOut(start, p)) return NAME_LEAVES_FOLDER;
      // Data written to a device is lost while the run counts the file as unzipped.
      if (IsDeviceName(start, p)) fault = NAME_NAMES_DEVICE;
      else if (fault == NAME_SAFE && ((p == start && *p) || LosesItsEnd(start, p)))
        fault = p == start ? NAME_EMPTY_PART : NAME_LOSES_END;
      if (*p == 0) return fault;
      start = p + 1;
    }
  }
}

int IsSafeEntryName(const char* name) {
  return EntryNameFault(name) == NAME_SAFE;
}
