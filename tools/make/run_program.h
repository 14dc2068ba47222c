// The program an installer starts after unzipping: which archive entry --run names.
#pragma once
#include <string>

#include "settings.h"
#include "zip_writer.h"

// True when s.runProgram names a file entry of the archive (ASCII letters in either case,
// others as the archive spells them); false with a message otherwise.
bool FindRunProgram(const ZipWriter &zip, const MakeSettings &s, std::string &error);
