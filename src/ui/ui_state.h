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
// ShellExecuteExW, for a program that asks for administrator rights; may stay null.
extern FARPROC shellExecuteEx;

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
// 1 once a run unzipped every entry of a file whose program is to be started.
extern int programDue;

// An installer's steps. MakePrivateFolder removes the private folders that ended runs
// left, makes a new folder of the run's own under the temporary folder, marked as in use
// until RemovePrivateFolder, and makes it the unzip folder (0 when none could be made);
// RunProgram starts the program in the unzip folder with the arguments passed on (or
// null), waits for it (and with SFXX_WAIT_TREE for every process it started) and returns
// its exit code, or shows why it could not start and
// returns 2, as it does when this run did not write the program's own file (which the
// engine tells through NoteProgramPlaced); RemovePrivateFolder removes that folder and what
// it holds, as far as it can.
int MakePrivateFolder();
void NoteProgramPlaced();
int RunProgram(const char* passed);
void RemovePrivateFolder();
