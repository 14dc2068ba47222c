// Where the self-extractor's libraries come from. It is run from download folders, next to
// whatever else was downloaded: a library of a system name planted there must never be
// loaded. Library searches are confined to the system folder.
#include "platform/win32/library_search.h"

enum : DWORD { SEARCH_SYSTEM32 = 0x00000800 };  // LOAD_LIBRARY_SEARCH_SYSTEM32

void RestrictLibrarySearch() {
  // Both calls are younger than the oldest Windows the stub runs on: looked up, not imported.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  typedef BOOL(WINAPI * SetDefaultDirectories)(DWORD);
  typedef BOOL(WINAPI * SetDirectory)(LPCSTR);
  if (FARPROC set = GetProcAddress(kernel, "SetDefaultDllDirectories"))
    ((SetDefaultDirectories)(void*)set)(SEARCH_SYSTEM32);
  // Takes the current folder out of the search where the flag above is unknown.
  if (FARPROC set = GetProcAddress(kernel, "SetDllDirectoryA")) ((SetDirectory)(void*)set)("");
}

HMODULE LoadSystemLibrary(const char* name) {
  HMODULE library = LoadLibraryExA(name, 0, SEARCH_SYSTEM32);
  if (library) return library;
  // Older systems refuse the flag: the full path in the system folder, never a bare name.
  char path[MAX_PATH + 32];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  char* p = path + length;
  *p++ = '\\';
  for (const char* n = name; *n && p < path + sizeof path - 1; n++) *p++ = *n;
  *p = 0;
  return LoadLibraryExA(path, 0, 0);
}
