// The program's own SfxHeader. In the stub the builder wrote its values into the file;
// brivel-extract fills it from the self-extractor it opens.
#pragma once
#include "stub/sfx_header.h"

extern SfxHeader sfxHeader;

// Reads the header through a barrier, so the compiler never folds the values it was
// compiled with: the builder changes them in the file.
const SfxHeader& Sfx();
