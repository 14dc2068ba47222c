// The UI operations on a terminal: messages go to stderr, questions read one answer
// line from stdin (so tests can script them).
#include <stdio.h>
#include <string.h>
#include "ui/ui_ops.h"

// Reads one answer line; the first character decides. No input means the first choice.
static char ReadAnswer(const char* prompt) {
  fprintf(stderr, "%s ", prompt);
  fflush(stderr);
  char line[64];
  if (!fgets(line, sizeof line, stdin)) return 0;
  return (char)(line[0] | 0x20);
}

int ShowMessage(const char* text, const char* caption, unsigned type, int owned) {
  fprintf(stderr, "%s: %s\n", caption, text);
  switch (type & 0xF) {
    case MB_OKCANCEL: return ReadAnswer("[o]k/[c]ancel?") == 'c' ? IDCANCEL : IDOK;
    case MB_YESNO: return ReadAnswer("[y]es/[n]o?") == 'n' ? IDNO : IDYES;
    case MB_YESNOCANCEL: {
      char a = ReadAnswer("[y]es/[n]o/[c]ancel?");
      return a == 'n' ? IDNO : a == 'c' ? IDCANCEL : IDYES;
    }
    case MB_ABORTRETRYIGNORE: {
      char a = ReadAnswer("[a]bort/[r]etry/[i]gnore?");
      return a == 'r' ? IDRETRY : a == 'i' ? IDIGNORE : IDABORT;
    }
    default: return IDOK;
  }
}

void ShowBusy(int on) {}
void SetStatus(const char* text) {}
void SetProgress(unsigned percent) {}

int AskOverwrite(const char* text) {
  return ShowMessage(text, SFX_CAPTION, MB_YESNOCANCEL, 1);
}

int AskForDisk(const char* text, unsigned type) {
  return ShowMessage(text, SFX_CAPTION, type, 1);
}

int PollCancel() { return 0; }
