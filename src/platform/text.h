// Bounded text helpers used everywhere a fixed buffer is filled.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Copies text into a buffer of size bytes. Returns 1 when all of it fit; otherwise the
// buffer holds what fit (always terminated) and 0 is returned.
int CopyText(char* target, const char* text, size_t size);

// Appends text; same result as CopyText.
int AppendText(char* target, const char* text, size_t size);

// A small formatter: %s %d %u %c %08lx (and %lx, %x) and %%. Returns 1 when the whole
// result fit into size bytes; otherwise the buffer holds a terminated prefix and 0.
int FormatText(char* target, size_t size, const char* format, ...);

size_t TextLength(const char* text);

// Zeroes text up to its terminator in stores the compiler keeps (a password, once it is no
// longer needed, must not linger in memory).
void WipeText(char* text);

// "/" and "\\" both separate the levels of a path or an entry name.
inline int IsSeparator(char c) {
  return c == '\\' || c == '/';
}
