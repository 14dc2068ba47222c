// The version information Windows shows for a program (file properties, the prompts
// before a download runs): an RT_VERSION resource made from brivel-make --version-info.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"

// A VS_VERSIONINFO holding strings (KEY, VALUE in UTF-8) in one string table for U.S.
// English, Unicode (040904B0), the same translation in its VarFileInfo, and a fixed part
// whose file and product versions come from FileVersion and ProductVersion when they are
// one to four numbers joined by dots ("1.2.0.0"), else 0.
Bytes BuildVersionInfo(const std::vector<std::pair<std::string, std::string>> &strings);

// "a.b.c.d" (one to four numbers up to 65535; the missing ones 0) as the fixed part's
// two words; false when text is not that.
bool ParseVersionNumbers(const std::string &text, uint32_t &high, uint32_t &low);
