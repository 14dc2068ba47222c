// The Browse button: the shell's folder dialog, through the functions start-up looked up
// in Shell32 (the stub links only the four system libraries).
#include <windows.h>
#include <shlobj.h>
#include "platform/win32/wide.h"
#include "resources/dialog_ids.h"
#include "resources/messages.h"
#include "ui/dialogs.h"
#include "ui/ui_state.h"

typedef HRESULT(WINAPI* GetMallocCall)(IMalloc**);
typedef LPITEMIDLIST(WINAPI* BrowseCall)(LPBROWSEINFOW);
typedef BOOL(WINAPI* PathFromListCall)(LPCITEMIDLIST, LPWSTR);

template <typename Call>
static Call As(FARPROC entry) {
  return (Call)(void (*)())entry;
}

void BrowseForFolder(HWND dialog) {
  IMalloc* allocator = 0;
  if (As<GetMallocCall>(shellGetMalloc)(&allocator) != S_OK || !allocator) return;
  WCHAR displayName[MAX_PATH + 4];
  BROWSEINFOW browse = {};
  browse.hwndOwner = dialog;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = ToWide(GetMessageText(MSG_BROWSE_TITLE), wideOther);
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
  if (LPITEMIDLIST chosen = As<BrowseCall>(shellBrowseForFolder)(&browse)) {
    // The path goes into the edit box as the shell gives it: Unzip reads it from there.
    if (As<PathFromListCall>(shellGetPathFromIDList)(chosen, wideText))
      SetWindowTextW(GetDlgItem(dialog, IDC_FOLDER), wideText);
    allocator->Free(chosen);
  }
  allocator->Release();
}
