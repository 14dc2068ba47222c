// Writes the finished file so that no partial output is ever left under its name.
#pragma once
#include "bytes.h"

// Writes data to path + ".tmp-PID" and renames it over path; on failure nothing is left.
bool WriteOutputFile(const std::string &path, const Bytes &data, std::string &error);
