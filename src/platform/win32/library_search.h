// Where the self-extractor's libraries come from: the system folder, never a folder that
// a download shares with other files.
#pragma once
#include <windows.h>

// Confines library searches to the system folder; called before anything loads a library.
void RestrictLibrarySearch();
// A library loaded from the system folder only; null when it is not there.
HMODULE LoadSystemLibrary(const char* name);
