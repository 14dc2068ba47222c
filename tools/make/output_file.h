// Writes the finished file so that no partial output is ever left under its name.
#pragma once
#include <string>

#include "bytes.h"

// The name a file is written under beside path before it takes path's name.
std::string TemporaryName(const std::string &path);
// Renames temporary over path; on failure temporary is removed.
bool MoveIntoPlace(const std::string &temporary, const std::string &path, std::string &error);
// Writes data under TemporaryName(path), flushed to the disk, and renames it over path.
bool WriteOutputFile(const std::string &path, const Bytes &data, std::string &error);
