// brivel-make's password: for checking an archive's encrypted entries, and for --encrypt.
#pragma once
#include <string>

#include "settings.h"

// Takes the password from --password, --password-file (its first line) or
// --password-env (at most one of them) into s.password, and --encrypt's method into
// s.aesStrength. --encrypt takes its password only from a file or the environment, never
// from the command line, which every user of the machine can see, and only one that the
// end user can type into the password box: 1 to 254 printable ASCII characters. False
// with a message that never shows the password.
bool TakePassword(MakeSettings &s, std::string &error);
