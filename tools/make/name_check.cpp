// Names are judged as the self-extractor will use them: decoded from UTF-8 or the ANSI
// code page, "/" and "\" both separators, lengths in UTF-16 units as Windows counts them.
// A name that begins with a separator is refused, a file's and a folder's alike.
#include "name_check.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include <zlib.h>

#include "case_fold.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "unzip/entry_name.h"

namespace {

const size_t NAME_LIMIT = 200;  // the self-extractor refuses longer names (units; ANSI: bytes)
const size_t NAME_BYTES = 3 * NAME_LIMIT;  // and longer stored names
const uint16_t UTF8_FLAG = 0x0800;
const uint16_t UNICODE_PATH_ID = 0x7075;
const size_t UNICODE_PATH_HEAD = 5;  // version, CRC-32 of the stored name

uint32_t Get16(const std::string &s, size_t at) { return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8; }
uint32_t Get32(const std::string &s, size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

std::string Relative(const std::string &name) { return !name.empty() && IsSeparator(name[0]) ? name.substr(1) : name; }

bool IsFolderEntry(const std::string &name) { return !name.empty() && IsSeparator(name.back()); }

// The name as a terminal can show it: control characters as \xNN.
std::string Shown(const std::string &name) {
  std::string s = "\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s += char(c);
    }
  }
  return s + "\"";
}

// The components of a relative name; a trailing separator gives no empty last one.
std::vector<std::string> Components(const std::string &relative) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : relative) {
    if (IsSeparator(c)) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

void Add(std::string &reasons, const std::string &reason) {
  if (!reasons.empty()) reasons += "; ";
  reasons += reason;
}

// Every reason one name fails on its own.
std::string NameReasons(const EntryName &entry, const NameRules &rules, bool &nonAscii) {
  std::string reasons;
  DecodedName decoded = DecodeEntryName(entry);
  const std::string &name = decoded.name;
  if (!decoded.valid)
    Add(reasons, std::string("the name is marked as UTF-8 (") +
                     (entry.flags & UTF8_FLAG ? "general purpose flag bit 11" : "an Info-ZIP Unicode Path field") +
                     ") but is not valid UTF-8, which the self-extractor refuses");
  // Lengths as Windows counts them: UTF-16 units; an ANSI name's bytes.
  auto units = [&](const std::string &text) {
    return decoded.utf8 ? size_t(Utf16Length(text.c_str(), nullptr)) : text.size();
  };
  // A device name and a component ending in a dot or a blank are told below, with the
  // component.
  int fault = EntryNameFault(name.c_str());
  if (fault == NAME_LEAVES_FOLDER)
    Add(reasons, "the self-extractor refuses it as unsafe (an absolute path, a drive or stream \":\", or a \"..\" "
                 "component)");
  else if (name.size() > 1 && IsSeparator(name[0]))
    // Refused, not dropped: the archive goes into the file as it was given, and other ZIP
    // tools treat such a name each their own way.
    Add(reasons, "it begins with a separator, as an absolute path does; ZIP entry names are relative");
  if (fault == NAME_EMPTY_PART)
    Add(reasons, "it has an empty component (two separators in a row, or nothing but a separator), which the "
                 "self-extractor refuses");

  std::string relative = Relative(name);
  bool folder = IsFolderEntry(name);
  const size_t reserve = UNZIP_FOLDER_RESERVE;
  if (decoded.utf8 && units(name) > NAME_LIMIT) {
    Add(reasons, "the name is longer than 200 characters (UTF-16 units), which the self-extractor refuses");
  } else if (entry.name.size() > (decoded.utf8 ? NAME_BYTES : NAME_LIMIT)) {
    Add(reasons, "the name is longer than 200 bytes, which the self-extractor refuses");
  } else {
    // The file's own path, and the deepest folder the self-extractor has to make for it.
    size_t lastSeparator = relative.find_last_of("/\\");
    size_t folderPart = folder ? (relative.empty() ? 0 : units(relative) - 1)
                               : (lastSeparator == std::string::npos ? 0 : units(relative.substr(0, lastSeparator)));
    size_t filePath = folder ? 0 : reserve + 1 + units(relative);
    size_t folderPath = folderPart ? reserve + 1 + folderPart : 0;
    std::string limits = "; Windows takes " + std::to_string(WINDOWS_FILE_PATH_LIMIT) + " for a file and " +
                         std::to_string(WINDOWS_FOLDER_PATH_LIMIT) + " for a folder";
    std::string under = "under an unzip folder of " + std::to_string(reserve) + " characters ";
    if (folderPath > WINDOWS_FOLDER_PATH_LIMIT)
      Add(reasons, under + "its folder's path would be " + std::to_string(folderPath) + " characters long" + limits);
    else if (filePath > WINDOWS_FILE_PATH_LIMIT)
      Add(reasons, under + "its path would be " + std::to_string(filePath) + " characters long" + limits);
  }

  std::string forbidden;
  bool control = false, high = false;
  for (unsigned char c : relative) {
    if (c < 0x20) control = true;
    else if (c >= 0x80) high = true;
    else if (strchr("<>:\"|?*", c) && forbidden.find(char(c)) == std::string::npos) forbidden += char(c);
  }
  for (char c : forbidden) Add(reasons, std::string("'") + c + "' is not allowed in Windows names");
  if (control) Add(reasons, "control characters are not allowed in Windows names");

  for (const std::string &component : Components(relative)) {
    // "." stays where it is; ".." and its blank forms are the unsafe names above.
    if (component.empty() || component == ".") continue;
    bool dotsAndBlanks = component.find_first_not_of(". ") == std::string::npos;
    if (dotsAndBlanks && std::count(component.begin(), component.end(), '.') >= 2) continue;
    if (component.back() == '.' || component.back() == ' ')
      Add(reasons, Shown(component) + " ends in " + (component.back() == '.' ? "a dot" : "a blank") +
                       ", which Windows drops");
    if (IsDeviceName(component.data(), component.data() + component.size()))
      Add(reasons, Shown(component) + " names a device on Windows, which the self-extractor refuses");
  }

  if (high && !decoded.utf8 && !rules.allowAnsiNames) {
    nonAscii = true;
    Add(reasons, "the name holds bytes above 127 and is not marked as UTF-8");
  }
  return reasons;
}

// The key Windows compares names by: no leading or trailing separator, "/" for "\",
// letters in one case.
std::string Key(const std::string &relative, bool utf8) {
  std::string key = CaseKeyOfName(relative, utf8);
  for (char &c : key)
    if (c == '\\') c = '/';
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

DecodedName DecodeEntryName(const EntryName &entry) {
  DecodedName d{entry.name, (entry.flags & UTF8_FLAG) != 0, true};
  // The self-extractor takes the first Unicode Path made for this name; a field that runs
  // past the extra field ends with it.
  const std::string &extra = entry.extra;
  for (size_t at = 0; at + 4 <= extra.size();) {
    size_t size = std::min<size_t>(Get16(extra, at + 2), extra.size() - at - 4);
    size_t body = at + 4;
    at = body + size;
    if (Get16(extra, body - 4) != UNICODE_PATH_ID || size <= UNICODE_PATH_HEAD ||
        size - UNICODE_PATH_HEAD > NAME_BYTES || extra[body] != 1)
      continue;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(entry.name.data()), uInt(entry.name.size())));
    if (Get32(extra, body + 1) != crc) continue;
    // The self-extractor keeps the name up to a NUL in it.
    d.name = extra.substr(body + UNICODE_PATH_HEAD, size - UNICODE_PATH_HEAD).c_str();
    d.utf8 = true;
    break;
  }
  // The stored name too is kept up to a NUL.
  d.name = d.name.c_str();
  if (d.utf8) {
    int valid;
    Utf16Length(d.name.c_str(), &valid);
    d.valid = valid != 0;
  }
  return d;
}

bool CheckEntryNames(const std::vector<EntryName> &entries, const NameRules &rules, std::string &error) {
  std::vector<std::string> reasons(entries.size());
  std::vector<DecodedName> decoded;
  bool nonAscii = false;
  for (size_t i = 0; i < entries.size(); i++) {
    reasons[i] = NameReasons(entries[i], rules, nonAscii);
    decoded.push_back(DecodeEntryName(entries[i]));
  }

  // Two entries that land on one file: same name, names differing only in case, or a
  // file where another entry needs a folder. Folders may meet: they merge.
  std::map<std::string, std::string> folders, files;  // key -> the first name seen
  for (const DecodedName &d : decoded) {
    std::string relative = Relative(d.name);
    for (size_t at = relative.find_first_of("/\\"); at != std::string::npos; at = relative.find_first_of("/\\", at + 1))
      folders.emplace(Key(relative.substr(0, at), d.utf8), relative.substr(0, at));
  }
  for (size_t i = 0; i < entries.size(); i++) {
    if (IsFolderEntry(decoded[i].name)) continue;
    std::string relative = Relative(decoded[i].name);
    std::string key = Key(relative, decoded[i].utf8);
    auto file = files.find(key);
    if (file != files.end()) {
      Add(reasons[i], file->second == relative
                          ? "a second entry of this name; Windows would write both to one file"
                          : "differs only in letter case from " + Shown(file->second) +
                                "; Windows would write both to one file");
    } else {
      files.emplace(key, relative);
    }
    auto folder = folders.find(key);
    if (folder != folders.end())
      Add(reasons[i], "other entries need a folder " + Shown(folder->second) + " where this file would be");
  }

  size_t count = 0;
  std::string list;
  for (size_t i = 0; i < entries.size(); i++) {
    if (reasons[i].empty()) continue;
    count++;
    list += "\n  " + Shown(decoded[i].name) + ": " + reasons[i];
  }
  if (count == 0) return true;
  error = std::to_string(count) + (count == 1 ? " entry name" : " entry names") +
          " would fail on the end user's machine; nothing was written:" + list;
  if (nonAscii)
    error += "\nA name not marked as UTF-8 (general purpose flag bit 11, or an Info-ZIP Unicode Path field) is read "
             "in the end user's ANSI code page, so its characters differ from one machine to another. Make the "
             "archive with a tool that writes UTF-8 names (or give brivel-make the folder), or give "
             "--allow-ansi-names when the names are already in the ANSI code page of every end user.";
  return false;
}
