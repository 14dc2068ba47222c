// Window-side values that start-up fills and the dialogs use, and what start-up calls of
// the windows.
#pragma once
#include <windows.h>

extern HINSTANCE instance;
extern HCURSOR waitCursor, arrowCursor;
extern HWND MainDialog;
extern int browseAllowed;
extern HFONT DialogFont;
extern int dialogFontMade;

// The shell's folder browser, looked up at run time; any may stay null. Shell32 stays
// loaded until the process ends.
extern FARPROC shellBrowseForFolder, shellGetMalloc, shellGetPathFromIDList;

void CreateDialogFont();
// Gives a dialog or control the dialog font, where start-up made one.
void ApplyDialogFont(HWND window);
// Centres a window on the primary screen without resizing or activating it.
void CentreOnScreen(HWND window);
void LoadShellFunctions();

// 1 once the user chose to stop: an abort confirmed, Abort or Cancel at a disk prompt. An
// unwind then ends with exit code 1, not 2. Cleared before each run.
extern int userCancelled;

// The Meter window class; registered once before the main dialog exists.
void RegisterMeterClass(HINSTANCE module);
// Runs the main dialog to its end. Returns the exit code of what happened in it: 0 after
// a successful unzip, Close or a started archiver; 1 when the user cancelled; 2 when an
// error was shown.
int RunMainDialog();
