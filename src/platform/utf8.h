// UTF-8: how the engine keeps every name and text, whatever the platform.
#pragma once
#include <stdint.h>

// The UTF-16 code units text takes on Windows: one per character of the Basic
// Multilingual Plane, two for one beyond it. *valid, when given, is set to 0 when the
// text is not UTF-8 (an overlong form, a surrogate, a value beyond U+10FFFF, a sequence
// cut short or a stray continuation byte), otherwise to 1. Bytes that are not UTF-8
// count as the platform takes them: on POSIX (posix/utf8.cpp) one unit for each byte that
// starts no valid sequence, the bytes of a name kept unchanged; on Windows (win32/os.cpp)
// as its own conversion counts them, which is what its calls would see.
uint32_t Utf16Length(const char* text, int* valid);
