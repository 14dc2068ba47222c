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

// The shell's folder browser, looked up at run time; any may stay null.
extern HMODULE shellLibrary;
extern FARPROC shellBrowseForFolder, shellGetMalloc, shellGetPathFromIDList;

void CreateDialogFont();
void LoadShellFunctions();

// Library searches confined to the system folder, before anything loads a library; and a
// library loaded from there only.
void RestrictLibrarySearch();
HMODULE LoadSystemLibrary(const char* name);

// The Meter window class; registered once before the main dialog exists.
void RegisterMeterClass(HINSTANCE module);
// Runs the main dialog to its end. Returns the exit code of what happened in it: 0 after
// a successful unzip, Close or a started archiver; 1 when the user cancelled; 2 when an
// error was shown.
int RunMainDialog();
// Zeroes and releases the password (shutdown).
void WipePassword();
