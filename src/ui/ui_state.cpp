#include "ui/ui_state.h"
#include "platform/win32/library_search.h"

HINSTANCE instance;
HCURSOR waitCursor, arrowCursor;
HWND MainDialog;
int browseAllowed;
HFONT DialogFont;
int dialogFontMade;
FARPROC shellBrowseForFolder, shellGetMalloc, shellGetPathFromIDList, shellExecuteEx;

// East-Asian and Thai systems get a font of their own for the intro and status texts.
void CreateDialogFont() {
  switch (GetACP()) {
    case 874: case 932: case 936: case 949: case 950: break;
    default: dialogFontMade = 0; return;
  }
  dialogFontMade = 1;
  LOGFONTA font;
  for (unsigned i = 0; i < sizeof font; i++) ((char*)&font)[i] = 0;
  font.lfHeight = 14;
  font.lfCharSet = SHIFTJIS_CHARSET;
  font.lfClipPrecision = CLIP_STROKE_PRECIS | CLIP_LH_ANGLES;
  font.lfQuality = PROOF_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
  const char face[] = "Helv";
  for (unsigned i = 0; i < sizeof face; i++) font.lfFaceName[i] = face[i];
  DialogFont = CreateFontIndirectA(&font);
}

void ApplyDialogFont(HWND window) {
  if (dialogFontMade == 1 && DialogFont) SendMessageA(window, WM_SETFONT, (WPARAM)DialogFont, TRUE);
}

void CentreOnScreen(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
  SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void LoadShellFunctions() {
  HMODULE shellLibrary = LoadSystemLibrary("Shell32.dll");
  if (!shellLibrary) return;
  shellBrowseForFolder = GetProcAddress(shellLibrary, "SHBrowseForFolderW");
  shellGetMalloc = GetProcAddress(shellLibrary, "SHGetMalloc");
  shellGetPathFromIDList = GetProcAddress(shellLibrary, "SHGetPathFromIDListW");
  shellExecuteEx = GetProcAddress(shellLibrary, "ShellExecuteExW");
}
