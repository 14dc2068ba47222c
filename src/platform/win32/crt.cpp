// The two memory routines the compiler may call on its own; the stub has no C runtime.
// Built with -fno-tree-loop-distribute-patterns so these loops stay loops.
#include <stddef.h>

extern "C" void* memcpy(void* target, const void* source, size_t count) {
  unsigned char* t = (unsigned char*)target;
  const unsigned char* s = (const unsigned char*)source;
  while (count--) *t++ = *s++;
  return target;
}

extern "C" void* memset(void* target, int value, size_t count) {
  unsigned char* t = (unsigned char*)target;
  while (count--) *t++ = (unsigned char)value;
  return target;
}

extern "C" void* memmove(void* target, const void* source, size_t count) {
  unsigned char* t = (unsigned char*)target;
  const unsigned char* s = (const unsigned char*)source;
  if (t < s) {
    while (count--) *t++ = *s++;
  } else {
    while (count--) t[count] = s[count];
  }
  return target;
}
