// What the engine and start-up need from the user interface. src/ui implements these
// with windows; src/console with a terminal (or scripted answers in tests).
#pragma once
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#else
// Message box styles and answers, with their Win32 values.
enum {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_TASKMODAL = 0x2000,
};
enum { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };
#endif

#define SFX_CAPTION "Brivel Self-Extractor"

// A message box with the self-extractor's caption, owned by the main dialog while there is
// one. Returns the button pressed (IDOK, IDYES, ...).
int ShowMessage(const char* text, unsigned type);
// The same under a caption of its own (the start-up message under the title).
int ShowTitledMessage(const char* text, const char* caption, unsigned type);

void ShowBusy(int on);
void SetStatus(const char* text);
void SetProgress(unsigned percent);
// The formatted overwrite question; returns IDYES, IDNO or IDCANCEL.
int AskOverwrite(const char* text);
// A disk prompt with the given box style; returns the button pressed.
int AskForDisk(const char* text, unsigned type);
// Lets the interface handle pending input; 1 when the user confirmed the run is to stop.
int PollCancel();
// Offered each local entry once its header and name are read (entry, entryName). A
// listing (brivel-extract -l, a test run) shows it and returns 1: the run then passes over
// the entry's data unread. The windows list nothing and return 0.
int ListEntry();
