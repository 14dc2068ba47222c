// The engine's UI operations over the main dialog's windows.
#include "unzip/ui_ops.h"
#include "platform/win32/wide.h"
#include "resources/dialog_ids.h"
#include "resources/messages.h"
#include "ui/dialogs.h"
#include "ui/ui_state.h"
#include "unzip/context.h"

int userCancelled;

enum { POLL_INTERVAL = 10 };  // ms

void SetText(HWND window, const char* text) {
  SetWindowTextW(window, ToWide(text, wideText));
}

void SetItemText(HWND dialog, int id, const char* text) {
  SetText(GetDlgItem(dialog, id), text);
}

LRESULT SendItem(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(GetDlgItem(dialog, id), message, wParam, lParam);
}

int ShowTitledMessage(const char* text, const char* caption, unsigned type) {
  int answer = MessageBoxW(MainDialog, ToWide(text, wideText), ToWide(caption, wideOther), type);
  // A box with OK alone offers no choice: closed by its close box, Escape or Alt+F4 it
  // answers Cancel, which is no "stop" from the user. An error stays an error.
  if ((type & MB_TYPEMASK) == MB_OK) return IDOK;
  // Cancel or Abort where they are offered (a disk prompt) ends the run, or the
  // program, by the user's choice.
  if (answer == IDCANCEL || answer == IDABORT) userCancelled = 1;
  return answer;
}

int ShowMessage(const char* text, unsigned type) {
  return ShowTitledMessage(text, SFX_CAPTION, type);
}

int ShowCatalogueMessage(int n, unsigned type) {
  return ShowMessage(GetMessageText(n), type);
}

void ShowBusy(int on) {
  SetCursor(on ? waitCursor : arrowCursor);
}

void SetStatus(const char* text) {
  SetItemText(MainDialog, IDC_STATUS, text);
  InvalidateRect(GetDlgItem(MainDialog, IDC_STATUS), 0, FALSE);
}

// The Meter repaints itself when its picture changes. The rest of the dialog is brought
// up to date with each new percentage (a new status line shows within the next look at
// the queue anyway): once per 64 KiB, the walk over its windows would cost more than the
// unzipping. The Meter's window is looked up once per run: each lookup is a trip to the
// window system.
static HWND meterWindow;
static unsigned meterPosition = ~0u;  // the last position given to the Meter

void SetMeterPosition(HWND meter, unsigned position) {
  meterWindow = meter;
  meterPosition = position;
  SendMessageA(meter, MTM_SETPOS, position & 0xFFFF, 0);
}

void SetProgress(unsigned percent) {
  static unsigned shownPercent = ~0u;
  if (ctx.meterShown && percent != meterPosition) SetMeterPosition(meterWindow, percent);
  if (percent == shownPercent) return;
  shownPercent = percent;
  UpdateWindow(MainDialog);
}

int AskOverwrite(const char* text) {
  return ShowMessage(text, MB_YESNOCANCEL);
}

int AskForDisk(const char* text, unsigned type) {
  return ShowMessage(text, type);
}

int ListEntry() {
  return 0;
}

// Input aimed at the dialog during a run asks whether to abort it.
static int IsCancelCandidate(const MSG& message) {
  switch (message.message) {
    case WM_VKEYTOITEM: case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK: case WM_KEYDOWN:
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK:
      return 1;
    case WM_CHAR:
      return (message.lParam & 0x80000000) != 0;
    default:
      return 0;
  }
}

int AskAbort() {
  if (ShowCatalogueMessage(MSG_ABORT_QUESTION, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return 0;
  userCancelled = 1;
  return 1;
}

int PollCancel() {
  // A look at the queue costs more than writing a block (under Wine by far), so it is
  // taken once per POLL_INTERVAL at most: still at once for a person.
  static DWORD lastPoll;
  DWORD now = GetTickCount();
  if (now - lastPoll < POLL_INTERVAL && !userCancelled) return 0;
  lastPoll = now;
  MSG message;
  // A dispatched close (Alt+F4) may have asked and been confirmed already.
  while (!userCancelled && PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) {
    switch (message.message) {
      case WM_SETCURSOR: case WM_NCMOUSEMOVE: case WM_MOUSEMOVE:
        SetCursor(waitCursor);
        continue;
      case WM_CHAR:
        if (!(message.lParam & 0x80000000)) continue;
        break;
    }
    if (!IsCancelCandidate(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
      continue;
    }
    if (message.hwnd != MainDialog && GetParent(message.hwnd) != MainDialog) continue;
    return AskAbort();
  }
  return userCancelled;
}
