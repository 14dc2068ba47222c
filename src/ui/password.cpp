// The password dialog: asked before a run of an encrypted archive.
#include <windows.h>
#include "platform/os.h"
#include "platform/text.h"
#include "resources/dialog_ids.h"
#include "resources/messages.h"
#include "resources/pack_data.h"
#include "unzip/abort.h"
#include "ui/dialogs.h"
#include "ui/ui_state.h"
#include "unzip/context.h"
#include "unzip/crypt.h"

enum {
  PASSWORD_ROOM = 256,
  PASSWORD_LIMIT = 255,  // WM_GETTEXT keeps one less: 254 characters
};

// OK with a typed password ends the dialog with 1; an empty box does nothing. The password
// is read in the ANSI code page, whose bytes the archives' encryption has always taken.
static void AcceptPassword(HWND dialog) {
  char typed[PASSWORD_ROOM];
  UINT length = (UINT)SendItem(dialog, IDC_PASSWORD, WM_GETTEXT, PASSWORD_LIMIT, (LPARAM)typed);
  if (length == 0) return;
  WipePassword();
  char* kept = (char*)OsAlloc(length + 1);
  if (kept) {
    for (UINT i = 0; i < length; i++) kept[i] = typed[i];
    ctx.password = kept;
  }
  WipeText(typed);
  if (kept) EndDialog(dialog, 1);
}

static INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  switch (message) {
    case WM_SETFONT:
      // The edit box alone gets the East-Asian font; the prompt keeps the template's.
      if (HWND edit = GetDlgItem(dialog, IDC_PASSWORD)) ApplyDialogFont(edit);
      return FALSE;
    case WM_INITDIALOG:
      ApplyDialogFont(dialog);
      CentreOnScreen(dialog);
      return TRUE;
    case WM_COMMAND:
      if (wParam == IDOK) AcceptPassword(dialog);
      else if (wParam == IDCANCEL) EndDialog(dialog, 0);
      return FALSE;
  }
  return FALSE;
}

int AskPassword(HWND owner) {
  if (!ctx.encrypted) return 1;
  // A block of its own from the allocator is aligned as templates must be.
  uint8_t* unpacked = (uint8_t*)OsAlloc(PASSWORD_TEMPLATE_ROOM);
  if (!unpacked) FatalError("no memory for resources");
  UnpackPasswordTemplate(unpacked);
  INT_PTR result =
      DialogBoxIndirectParamW(instance, (LPCDLGTEMPLATEW)unpacked, owner, PasswordDialogProc, 0);
  OsFree(unpacked);
  // A dialog that could not be made (-1) is a cancel: no run without the password.
  return result == 1;
}
