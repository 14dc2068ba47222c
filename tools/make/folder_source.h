// Compresses a folder into the self-extractor's archive.
#pragma once
#include "zip_writer.h"

struct FolderPacking {
  int level;    // 1 to 12 (libdeflate's levels); 0 stores every file
  int threads;  // that compress side by side; the archive is the same for any number
};

// Every file and folder below root, in byte order of their names (folders end in "/"),
// deflated at packing.level (stored when that is not smaller), with DOS times from the
// files' modification times in local time. Appends through zip and finishes the archive.
bool ZipFolder(const std::string &root, const FolderPacking &packing, ZipWriter &zip, uint64_t &endRecordOffset,
               std::string &error);
