// brivel-make's command line: the settings of one build and their parsing.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct MakeSettings {
  std::string output;
  std::string stub;
  std::string source;
  std::string folder, message, title, info;
  std::string spanSize;  // empty: one self-extractor, not a set of disks
  std::string password;  // for --encrypt and the check of encrypted entries; wiped after them
  // --encrypt METHOD and where its password comes from (password_source.cpp).
  std::string encrypt, passwordFile, passwordEnv;
  unsigned aesStrength;  // 1-3: AES-128, -192, -256; 0: no --encrypt
  // --run "PROGRAM [ARGUMENTS]": PROGRAM as given (an entry's path, "/" or "\\"
  // separators) and the rest; both empty without --run.
  std::string runProgram, runArguments;
  std::string icon;  // --icon FILE.ico; empty: the stub's own icon
  std::string layout;  // --layout: "section", "overlay", or empty for the size to decide
  std::vector<std::pair<std::string, std::string>> versionInfo;  // --version-info KEY=VALUE, in order
  int level;        // --level: how hard a folder's files are compressed, 0 (stored) to 12
  bool levelGiven;  // on the command line: refused with a ZIP archive, whose entries are copied
  uint32_t flags;
  uint32_t extensions;  // SFXX_ bits
  bool help;
  bool version;
  bool allowAnsiNames;
  bool x64;
  bool signReady;
};

// brivel-make --help.
extern const char USAGE[];
// The version both tools answer to --version; set by the build.
#ifndef BRIVEL_VERSION
#define BRIVEL_VERSION "unknown"
#endif

// Reads the command line into s; false with a message for anything it cannot take. The
// texts are checked against their limits and for UTF-8, which sets SFXX_UTF8_TEXTS.
bool ParseCommandLine(int argc, char **argv, MakeSettings &s, std::string &error);
