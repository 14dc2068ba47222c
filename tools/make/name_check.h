// Entry names checked at build time: everything the self-extractor would refuse or Windows
// could not create is reported to the person building the file, all in one message.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct NameRules {
  bool allowAnsiNames = false;  // names with bytes above 127 are taken as ANSI code page text
};

struct EntryName {
  std::string name;  // as the self-extractor reads it: the local header's name
  uint16_t flags;    // general purpose bits; bit 11 = the name is UTF-8
};

// The unzip folder every name must fit under: room for a folder such as
// "C:\Users\<name>\AppData\Local\Temp\<folder>". The end user may choose another folder,
// so the builder's --folder text does not count.
const size_t UNZIP_FOLDER_RESERVE = 64;
// Longest joined path of a file and of a folder that the Windows ANSI file calls take:
// MAX_PATH (260) less the terminator; folders 12 less (CreateDirectoryA).
const size_t WINDOWS_FILE_PATH_LIMIT = 259;
const size_t WINDOWS_FOLDER_PATH_LIMIT = 247;

// True when every name is sound; otherwise false and error holds one message naming every
// offending entry with its reasons.
bool CheckEntryNames(const std::vector<EntryName> &entries, const NameRules &rules, std::string &error);
