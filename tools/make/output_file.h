// Writes the finished file so that no partial output is ever left under its name.
#pragma once
#include "bytes.h"

// Writes data to path + ".tmp-PID" and sets temporary to that name; on failure nothing
// is left.
bool WriteTemporaryFile(const std::string &path, const Bytes &data, std::string &temporary, std::string &error);
// Renames temporary over path; on failure temporary is removed.
bool MoveIntoPlace(const std::string &temporary, const std::string &path, std::string &error);
// Both: writes data to path + ".tmp-PID" and renames it over path.
bool WriteOutputFile(const std::string &path, const Bytes &data, std::string &error);
