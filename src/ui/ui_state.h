// Window-side values that start-up fills and the dialogs use.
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
