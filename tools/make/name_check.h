// Entry names checked at build time: everything the self-extractor would refuse or Windows
// could not create is reported to the person building the file, all in one message.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct NameRules {
  bool allowAnsiNames = false;  // names not marked as UTF-8 with bytes above 127 are taken
                                // as ANSI code page text
};

struct EntryName {
  std::string name;   // as the self-extractor reads it: the local header's name
  uint16_t flags;     // general purpose bits; bit 11 = the name is UTF-8
  std::string extra;  // the local header's extra field, where a Unicode Path may give
                      // the name in UTF-8
};

// The name the self-extractor goes by, as it decodes it: the stored name when flag bit 11
// is set (utf8) or when nothing says it is UTF-8 (an ANSI name); the name of Info-ZIP's
// Unicode Path field (0x7075, version 1) when that field's CRC-32 of the stored name
// matches (utf8). valid is false for a UTF-8 name that is not valid UTF-8.
struct DecodedName {
  std::string name;
  bool utf8, valid;
};
DecodedName DecodeEntryName(const EntryName &entry);

// The unzip folder every name must fit under: room for a folder such as
// "C:\Users\<name>\AppData\Local\Temp\<folder>". The end user may choose another folder,
// so the builder's --folder text does not count.
const size_t UNZIP_FOLDER_RESERVE = 64;
// Longest joined path of a file and of a folder that the Windows file calls take, in
// UTF-16 units: MAX_PATH (260) less the terminator; folders 12 less (CreateDirectoryW).
const size_t WINDOWS_FILE_PATH_LIMIT = 259;
const size_t WINDOWS_FOLDER_PATH_LIMIT = 247;

// True when every name is sound; otherwise false and error holds one message naming every
// offending entry with its reasons.
bool CheckEntryNames(const std::vector<EntryName> &entries, const NameRules &rules, std::string &error);
