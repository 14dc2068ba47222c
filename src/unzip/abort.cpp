// The error exit shared by start-up and the unzip run.
#include "unzip/abort.h"
#include "messages/message_text.h"
#include "unzip/ui_ops.h"

AbortContext AbortPoint;

void Unwind(int code) {
  AbortPoint.code = code;
  __builtin_longjmp(AbortPoint.jump, 1);
}

void FatalError(const char* text) {
  ShowMessage(text, MB_ICONERROR);
  Unwind(2);
}

void FatalCatalogueError(int n) {
  FatalError(GetMessageText(n));
}

void HeaderCorrupt() {
  FatalError(HEADER_CORRUPT_TEXT);
}

void AbortSilently() {
  Unwind(2);
}

int AskOkCancel(const char* text) {
  return ShowMessage(text, MB_OKCANCEL) == IDOK;
}
