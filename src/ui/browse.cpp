// The Browse button: the shell's folder dialog, through the functions start-up looked up
// in Shell32 (the stub links only the four system libraries).
#include <windows.h>
#include <shlobj.h>
#include "resources/dialog_ids.h"
#include "resources/messages.h"
#include "ui/dialogs.h"
#include "ui/ui_state.h"
#include "unzip/context.h"

typedef HRESULT(WINAPI* GetMallocCall)(IMalloc**);
typedef LPITEMIDLIST(WINAPI* BrowseCall)(LPBROWSEINFOA);
typedef BOOL(WINAPI* PathFromListCall)(LPCITEMIDLIST, LPSTR);

template <typename Call>
static Call As(FARPROC entry) {
  return (Call)(void (*)())entry;
}

void BrowseForFolder(HWND dialog) {
  IMalloc* allocator = 0;
  if (As<GetMallocCall>(shellGetMalloc)(&allocator) != S_OK || !allocator) return;
  char displayName[MAX_PATH + 4];
  BROWSEINFOA browse = {};
  browse.hwndOwner = dialog;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = GetMessageText(MSG_BROWSE_TITLE);
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
  if (LPITEMIDLIST chosen = As<BrowseCall>(shellBrowseForFolder)(&browse)) {
    // The path goes straight into the unzip folder; Unzip reads the edit box, so a
    // failed conversion changes nothing the user sees.
    if (As<PathFromListCall>(shellGetPathFromIDList)(chosen, ctx.unzipFolder))
      SetItemText(dialog, IDC_FOLDER, ctx.unzipFolder);
    allocator->Free(chosen);
  }
  allocator->Release();
}
