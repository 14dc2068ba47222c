// UTF-8: how the engine keeps every name and text, whatever the platform.
#pragma once
#include <stdint.h>

// The UTF-16 code units text takes on Windows: one per character of the Basic
// Multilingual Plane, two for one beyond it. A byte that starts no valid sequence counts
// as one unit on its own (the bytes of a name the platform keeps unchanged), and *valid,
// when given, is set to 0 when there is one: an overlong form, a surrogate, a value
// beyond U+10FFFF, a sequence cut short or a stray continuation byte. Otherwise 1.
uint32_t Utf16Length(const char* text, int* valid);
