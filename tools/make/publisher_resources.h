// What a finished file shows of its publisher before it runs: its icon, its version
// information and whether it asks for administrator rights.
#pragma once
#include <string>

#include "pe_image.h"
#include "settings.h"

// Rebuilds the stub's resources for --icon, --version-info and --admin; without any of
// them the stub is left exactly as it was read. False with a message when the icon file
// or the stub's resources cannot be used.
bool ApplyPublisherResources(const MakeSettings &s, StubImage &stub, std::string &error);
