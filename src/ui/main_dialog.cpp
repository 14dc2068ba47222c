// The main dialog: the self-extractor's one window. It says what will be unzipped, takes
// the folder and the overwrite option, and runs the whole extraction inside its Unzip
// command, re-entered meanwhile through PollCancel.
#include <windows.h>
#include "platform/os.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/win32/wide.h"
#include "resources/dialog_ids.h"
#include "resources/messages.h"
#include "resources/pack_data.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "ui/dialogs.h"
#include "ui/folder.h"
#include "unzip/ui_ops.h"
#include "ui/ui_state.h"
#include "unzip/context.h"
#include "unzip/paths.h"
#include "unzip/walk.h"

enum {
  METER_TIMER_ID = 69,
  METER_DELAY = 500,         // ms before a small archive's run decides on the Meter
  METER_AT_ONCE = 0x80000,   // an end record this far in shows the Meter from the start
  INTRO_NAME_LIMIT = 24,     // longer base names are not spelled out in the intro
  TEMPLATE_BLOCK = 1024,
  // caption, intro, help and result, with a name of 259 characters in UTF-8
  TEXT_ROOM = 640 + 2 * WINDOWS_PATH_SIZE,
};

static UINT_PTR meterTimer;
// The exit code of what the user last did: the last unzip attempt decides.
static int dialogResult;
int programDue;

static void ShowControl(HWND dialog, int id, int show) {
  if (HWND control = GetDlgItem(dialog, id)) ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

static void Redraw(HWND window) {
  InvalidateRect(window, 0, FALSE);
  UpdateWindow(window);
}

// The Meter takes the status line's place for the rest of the run.
static void ShowMeter(HWND dialog) {
  ShowControl(dialog, IDC_STATUS, 0);
  ctx.meterShown = 1;
  ShowControl(dialog, IDC_METER, 1);
}

static void InitMainDialog(HWND dialog) {
  ApplyDialogFont(dialog);
  CentreOnScreen(dialog);
  // Without the shell's three functions, or before Windows 4, there is nothing to browse
  // with: the button goes, rather than staying and doing nothing.
  // A private folder is the run's own: it is shown, not chosen.
  int privateFolder = Sfx().extensions & SFXX_TEMP;
  if (!shellBrowseForFolder || !shellGetMalloc || !shellGetPathFromIDList || !browseAllowed || privateFolder) {
    if (HWND browse = GetDlgItem(dialog, IDC_BROWSE)) DestroyWindow(browse);
  }
  if (privateFolder) EnableWindow(GetDlgItem(dialog, IDC_FOLDER), FALSE);
  SendItem(dialog, IDC_OVERWRITE, BM_SETCHECK, ctx.overwrite ? BST_CHECKED : 0, 0);
  ShowControl(dialog, IDC_METER, 0);
  ctx.busy = 0;

  const char* name = BaseName(ctx.selfPath);
  char text[TEXT_ROOM];
  FormatText(text, sizeof text, GetMessageText(MSG_INTRO_TITLED),
             Utf16Length(name, 0) > INTRO_NAME_LIMIT ? GetMessageText(MSG_THIS_FILE) : name);
  SetItemText(dialog, IDC_INTRO, text);
  FormatText(text, sizeof text, "%s - %s", SFX_CAPTION, name);
  if (Sfx().flags & SFXF_CAPTION) CopyText(text, titleText[0] ? titleText : GetMessageText(MSG_DEFAULT_TITLE), sizeof text);
  SetText(dialog, text);

  SendItem(dialog, IDC_FOLDER, EM_LIMITTEXT, FOLDER_LIMIT, 0);
  CompleteUnzipFolder();
  SetItemText(dialog, IDC_FOLDER, ctx.unzipFolder);
  MainDialog = dialog;
  ShowControl(dialog, IDC_RUN_AFTER, 0);
  SetItemText(dialog, IDC_STATUS, "");
  if (autoMode) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  SetForegroundWindow(dialog);
  SetActiveWindow(dialog);
}

static void Refuse(int message) {
  ShowCatalogueMessage(message, MB_ICONERROR);
  dialogResult = 2;
}

// Reads the settings and checks the folder; 1 when the run may start.
static int PrepareRun(HWND dialog) {
  ctx.overwrite = SendItem(dialog, IDC_OVERWRITE, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // Read with room to spare: a folder longer than a path may be is refused, never cut.
  int length = GetWindowTextW(GetDlgItem(dialog, IDC_FOLDER), wideText, WIDE_ROOM);
  if (length == 0) {
    Refuse(MSG_NO_FOLDER);
    return 0;
  }
  if (length > FOLDER_LIMIT || !FromWide(wideText, ctx.unzipFolder, PATH_SIZE)) {
    Refuse(MSG_NAMES_TOO_LONG);
    return 0;
  }
  SetItemText(dialog, IDC_STATUS, "");
  if (!AskPassword(dialog)) {
    dialogResult = 1;
    return 0;
  }
  return 1;
}

// Large archives and spanned sets show the Meter at once; others after a while, and only
// if the run is not nearly done by then.
static void PrepareMeter(HWND dialog) {
  ctx.meterShown = 0;
  HWND meter = GetDlgItem(dialog, IDC_METER);
  if (!meter) return;
  SetMeterPosition(meter, 0);
  SendMessageA(meter, MTM_SETRANGE, 100, 0);
  meterTimer = 0;
  const SfxHeader& header = Sfx();
  if (header.endRecordOffset < METER_AT_ONCE && !(header.extensions & SFXX_LARGE) && !(header.flags & SFXF_SPANNED))
    meterTimer = SetTimer(dialog, METER_TIMER_ID, METER_DELAY, 0);
  if (!meterTimer) ShowMeter(dialog);
}

static void OnMeterTimer(HWND dialog) {
  if (meterTimer) {
    KillTimer(dialog, METER_TIMER_ID);
    meterTimer = 0;
  }
  HWND meter = GetDlgItem(dialog, IDC_METER);
  if (!meter || !ctx.busy || ctx.bytesDone >= ctx.totalSize / 3) return;
  ShowMeter(dialog);
  InvalidateRect(meter, 0, FALSE);
}

// Ends the run's display: the Meter goes and the status line comes back with the result.
static void FinishMeter(HWND dialog) {
  if (meterTimer) {
    KillTimer(dialog, METER_TIMER_ID);
    meterTimer = 0;
  }
  SetMeterPosition(GetDlgItem(dialog, IDC_METER), 100);
  Redraw(dialog);
  if (ctx.meterShown) {
    ShowControl(dialog, IDC_METER, 0);
    ShowControl(dialog, IDC_STATUS, 1);
  }
  Redraw(dialog);
  SetItemText(dialog, IDC_STATUS, "");
}

static void UnzipCommand(HWND dialog) {
  // Close becomes the default button for good: Enter after a run closes the dialog.
  SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
  SendItem(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendItem(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  HWND unzipButton = GetDlgItem(dialog, IDOK);
  EnableWindow(unzipButton, FALSE);
  if (PrepareRun(dialog)) {
    PrepareMeter(dialog);
    ctx.bytesDone = ctx.lastRepaint = 0;
    ctx.filesDone = 0;
    userCancelled = 0;
    int result = UnzipArchive();
    FinishMeter(dialog);
    if (result != 0) {
      // The cause has been shown already, or was the user's own choice.
      SetItemText(dialog, IDC_STATUS, GetMessageText(MSG_ABORTED));
      dialogResult = result == 2 && userCancelled ? 1 : result;
      EndDialog(dialog, 1);
    } else {
      char text[TEXT_ROOM];
      FormatText(text, sizeof text, GetMessageText(MSG_UNZIPPED_COUNT), ctx.filesDone);
      SetItemText(dialog, IDC_STATUS, text);
      dialogResult = 0;
      // An installer goes on to its program at once.
      if (Sfx().extensions & SFXX_RUN) {
        programDue = 1;
        EndDialog(dialog, 1);
      } else if (autoMode) {
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      } else {
        ShowMessage(text, MB_OK);
      }
    }
  }
  EnableWindow(unzipButton, TRUE);
}

static void ShowHelp() {
  char text[TEXT_ROOM];
  FormatText(text, sizeof text, GetMessageText(MSG_INTRO), BaseName(ctx.selfPath));
  ShowMessage(text, MB_OK);
}

static void OnCommand(HWND dialog, WPARAM command) {
  // During a run only closing can arrive here (clicks and keys are caught by PollCancel,
  // Alt+F4 is not): it asks about aborting instead of ending the dialog under the run.
  if (ctx.busy) {
    if (command == IDCANCEL) AskAbort();
    return;
  }
  switch (command) {
    case IDOK:
      UnzipCommand(dialog);
      break;
    case IDCANCEL:
      EndDialog(dialog, 1);
      break;
    case IDC_HELP:
      ShowHelp();
      break;
    case IDC_ABOUT:
      ShowCatalogueMessage(MSG_ABOUT, MB_OK);
      break;
    case IDC_RUN_ARCHIVER:
      if (RunArchiver()) {
        dialogResult = 0;
        EndDialog(dialog, 1);
      }
      break;
    case IDC_BROWSE:
      BrowseForFolder(dialog);
      break;
  }
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFONT:
      // The one that counts is sent by WM_INITDIALOG, once the controls exist.
      if (HWND intro = GetDlgItem(dialog, IDC_INTRO)) ApplyDialogFont(intro);
      if (HWND status = GetDlgItem(dialog, IDC_STATUS)) ApplyDialogFont(status);
      return FALSE;
    case WM_INITDIALOG:
      InitMainDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      OnCommand(dialog, wParam);
      return FALSE;
    case WM_TIMER:
      // Not under a message box: the decision waits until the box is closed.
      if (wParam == METER_TIMER_ID && GetLastActivePopup(dialog) == dialog) OnMeterTimer(dialog);
      return FALSE;
  }
  return FALSE;
}

int RunMainDialog() {
  dialogResult = 0;
  // The template gets a zero-filled block of its own: within the unpacked pack it need not
  // be aligned as the platform wants it.
  uint8_t* copy = (uint8_t*)OsAlloc(TEMPLATE_BLOCK);
  INT_PTR shown = -1;
  if (copy) {
    const uint8_t* source = (const uint8_t*)GetMessageText(MAIN_TEMPLATE_ENTRY);
    uint32_t length = PACK_ROOM - ResourceOffsets[MAIN_TEMPLATE_ENTRY];
    if (length > TEMPLATE_BLOCK) length = TEMPLATE_BLOCK;
    for (uint32_t i = 0; i < length; i++) copy[i] = source[i];
    // Wide, so that the folder box holds any character, whatever the ANSI code page.
    shown = DialogBoxIndirectParamW(instance, (LPCDLGTEMPLATEW)copy, 0, MainDialogProc, 0);
    OsFree(copy);
  }
  MainDialog = 0;
  // No dialog means nothing was unzipped: never report that as a normal end.
  return shown == -1 ? 2 : dialogResult;
}
