// The check that keeps entry names inside the unzip folder and away from devices. It
// depends on nothing but the name, so brivel-make calls this same routine to refuse at
// build time what the self-extractor would refuse on the end user's machine.
#pragma once

// Why an entry name is refused, as EntryNameFault tells it.
enum {
  NAME_SAFE = 0,
  NAME_LEAVES_FOLDER = 1,  // absolute, a drive or stream ":", or a component of dots
  NAME_NAMES_DEVICE = 2,   // stays inside, but a component is a device name
  NAME_EMPTY_PART = 3,     // an empty component ("a//b"), or only the separator ("/")
  NAME_LOSES_END = 4,      // a component ends in a dot or a blank, which Windows drops
};

// NAME_SAFE when an entry name, joined under the unzip folder, stays inside it and names
// a file. After the one leading separator that joining drops, the name must not be
// absolute (another separator), hold a ":" (a drive or a stream), or have a component of
// dots (".." and the like, which climb out of a folder): NAME_LEAVES_FOLDER. Nor may a
// component be a device name (IsDeviceName): NAME_NAMES_DEVICE. Every component but the
// one after a folder's final separator must hold something (NAME_EMPTY_PART), and none
// may end in a dot or a blank (NAME_LOSES_END): the file would be written elsewhere than
// named, or its folder could not be made.
int EntryNameFault(const char* name);
// 1 when EntryNameFault finds nothing wrong.
int IsSafeEntryName(const char* name);

// 1 when the component start..end is a name Windows opens as a device instead of a file:
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ or CONOUT$, in any letter case,
// with any extension, blanks before the extension, or dots and blanks after the name.
int IsDeviceName(const char* start, const char* end);
