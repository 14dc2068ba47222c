// Letter case as Windows compares file names: by the simple uppercase of each character
// of the Basic Multilingual Plane, which also joins what Unicode's simple case folding
// joins ("ſ" and "s", "ς" and "σ", "ẞ" and "ß").
#pragma once
#include <stdint.h>

#include <string>

// The character's key: two characters with the same key are the same letter to Windows.
uint32_t CaseKey(uint32_t c);

// The name with every character replaced by its key. A UTF-8 name is taken character by
// character; any other (an ANSI name) byte by byte, where only ASCII letters have a case
// the builder can know.
std::string CaseKeyOfName(const std::string &name, bool utf8);
