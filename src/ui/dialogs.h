// What the window files of src/ui share among themselves.
#pragma once
#include <windows.h>

// Meter messages: the range and the position, each 16 bits.
enum {
  MTM_SETRANGE = WM_USER + 0,
  MTM_GETRANGE = WM_USER + 1,
  MTM_SETPOS = WM_USER + 2,
  MTM_GETPOS = WM_USER + 3,
};

// A window's or control's text, given in UTF-8, through the wide call; and a control's
// messages, as SendDlgItemMessageA does them (an import fewer for the stub).
void SetText(HWND window, const char* text);
void SetItemText(HWND dialog, int id, const char* text);
LRESULT SendItem(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// ShowMessage with message n of the catalogue.
int ShowCatalogueMessage(int n, unsigned type);

// Gives the main dialog's Meter a position and keeps both for the run's progress calls: a
// progress call with the position it already has sends nothing (under Wine each message to
// it is a trip to the window system).
void SetMeterPosition(HWND meter, unsigned position);

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The password dialog, when the archive is encrypted: 0 when the user cancelled (the run
// must not start), 1 to go on.
int AskPassword(HWND owner);

// The shell's folder browser: a chosen folder goes into the edit box.
void BrowseForFolder(HWND dialog);

// Hands the self-extractor to the full archiver: 1 when it was started.
int RunArchiver();

// The abort question; 1 when the user confirmed (remembered in userCancelled).
int AskAbort();
