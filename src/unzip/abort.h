// The process-wide error exit. Whoever meets an error shows it and unwinds to the most
// recently armed abort point; nothing between the two may own anything with a destructor.
#pragma once

struct AbortContext {
  void* jump[5];  // __builtin_setjmp's buffer
  int code;       // the unwinding code: 1 cancelled at an overwrite question, 2 otherwise
};
extern AbortContext AbortPoint;

// Arms the abort point in the calling function: 0 when armed, the unwinding code when
// something unwinds to it. Must be used in a function that stays active while armed.
#define ARM_ABORT_POINT() (__builtin_setjmp(AbortPoint.jump) ? AbortPoint.code : 0)

[[noreturn]] void Unwind(int code);
[[noreturn]] void FatalError(const char* text);
// FatalError with message n of the catalogue, one that takes no arguments.
[[noreturn]] void FatalCatalogueError(int n);
[[noreturn]] void HeaderCorrupt();
[[noreturn]] void AbortSilently();
// OK/Cancel question without icon; 1 for OK.
int AskOkCancel(const char* text);

#define HEADER_CORRUPT_TEXT \
  "Brivel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
