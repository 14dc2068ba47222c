// The Win32 side's one conversion: UTF-8, as the engine keeps every path and text, to and
// from UTF-16, as the wide calls take and give them.
#pragma once
#include <windows.h>
#include <stdint.h>

// Room for the longest text the stub hands to a wide call: a path, a message box text.
enum { WIDE_ROOM = 1024 };

// Scratch space for the texts of one call (a path and a second one, a box's text and its
// caption): every wide call copies what it takes before it returns.
extern WCHAR wideText[WIDE_ROOM], wideOther[WIDE_ROOM];

// text as UTF-16 in buffer (WIDE_ROOM units); returns buffer. A text that would not fit
// gives "". Bytes that are not UTF-8 become U+FFFD.
WCHAR* ToWide(const char* text, WCHAR* buffer);
// text as UTF-8 in size bytes; 0 when it would not fit (nothing usable then).
int FromWide(const WCHAR* text, char* buffer, uint32_t size);
