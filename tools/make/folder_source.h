// Compresses a folder into the self-extractor's archive.
#pragma once
#include "zip_writer.h"

// Every file and folder below root, in byte order of their names (folders end in "/"),
// deflated at level 9 (stored when that is not smaller), with DOS times from the files'
// modification times in local time. Appends through zip and finishes the archive.
bool ZipFolder(const std::string &root, ZipWriter &zip, uint32_t &endRecordOffset, std::string &error);
