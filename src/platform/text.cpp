// Bounded copies and a small formatter: every fixed buffer is filled through these.
#include "platform/text.h"
#include <stdarg.h>

size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

void WipeText(char* text) {
  // The volatile pointer keeps the zeroing writes from being dropped. Only bytes up to the first
  // zero are cleared.
  volatile char* p = text;
  while (*p) *p++ = 0;
}

int CopyText(char* target, const char* text, size_t size) {
  if (size == 0) return 0;
  // Empties target so the append starts at its beginning.
  target[0] = 0;
  return AppendText(target, text, size);
}

int AppendText(char* target, const char* text, size_t size) {
  size_t n = TextLength(target);
  while (*text && n + 1 < size) target[n++] = *text++;
  if (n < size) target[n] = 0;
  return *text == 0;
}

// Writes one character if there is room; remembers when there was not.
struct Sink {
  char* target;
  size_t size, used;
  int cut;
};

static void Put(Sink& s, char c) {
  // The last slot is held for the terminator, and the first character refused marks the output as
  // cut.
  if (s.used + 1 < s.size) s.target[s.used++] = c;
  else s.cut = 1;
}

static void PutText(Sink& s, const char* text) {
  while (*text) Put(s, *text++);
}

static void PutNumber(Sink& s, uint32_t value, unsigned base, int width, int negative) {
  char digits[12];
  int n = 0;
  do {
    unsigned d = value % base;
    // Digits come out least significant first and are put out in reverse.
    digits[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value);
  if (negative) Put(s, '-');
  // Width counts digits only, after the sign: -42 under "%05d" gives "-00042".
  for (int i = n; i < width; i++) Put(s, '0');
  while (n) Put(s, digits[--n]);
}

int FormatText(char* target, size_t size, const char* format, ...) {
  Sink s = {target, size, 0, 0};
  va_list args;
  va_start(args, format);
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      Put(s, *f);
      continue;
    }
    f++;
    int width = 0;
    if (*f == '0') f++;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == 'l') f++;
    switch (*f) {
      case 's': {
        const char* text = va_arg(args, const char*);
        PutText(s, text ? text : "");
        break;
      }
      case 'd': {
        int v = va_arg(args, int);
        // Negating in unsigned turns INT_MIN into 2147483648 without overflow.
        PutNumber(s, v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, width, v < 0);
        break;
      }
      case 'u': PutNumber(s, va_arg(args, unsigned), 10, width, 0); break;
      case 'x': PutNumber(s, va_arg(args, unsigned), 16, width, 0); break;
      case 'c': Put(s, (char)va_arg(args, int)); break;
      case '%': Put(s, '%'); break;
      default:
        // Stepping back lets the loop's f++ land on the terminator and stop.
        if (!*f) f--;  // a lone % at the end
        break;
    }
  }
  va_end(args);
  // Put keeps used below size, so the terminator lands right after the text.
  if (size) target[s.used < size ? s.used : size - 1] = 0;
  return !s.cut && size > 0;
}
