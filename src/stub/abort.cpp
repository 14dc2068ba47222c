// The error exit shared by start-up and the unzip run.
#include "stub/abort.h"
#include "ui/ui_ops.h"

AbortContext AbortPoint;

void Unwind(int code) {
  AbortPoint.code = code;
  __builtin_longjmp(AbortPoint.jump, 1);
}

void FatalError(const char* text) {
  ShowMessage(text, SFX_CAPTION, MB_ICONERROR, 1);
  Unwind(2);
}

void HeaderCorrupt() {
  FatalError(HEADER_CORRUPT_TEXT);
}

void AbortSilently() {
  Unwind(2);
}

int AskOkCancel(const char* text) {
  return ShowMessage(text, SFX_CAPTION, MB_OKCANCEL, 1) == IDOK;
}
