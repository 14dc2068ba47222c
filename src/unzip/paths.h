// Small path operations shared by the engine and the interface.
#pragma once
#include <stdint.h>
#include "unzip/entry_name.h"

// The text after the last "\\" or "/" of path, not counting a separator in the first
// position; the whole path when there is none.
const char* BaseName(const char* path);
inline char* BaseName(char* path) { return (char*)BaseName((const char*)path); }

// 1 when a file or folder of that name exists. When folderFlag is given and the item is
// a folder, it is set to OS_ATTRIBUTE_FOLDER; otherwise it is left as it was.
int PathExists(const char* path, uint32_t* folderFlag);
