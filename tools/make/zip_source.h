// Copies a ZIP archive given as the source into the self-extractor, entry by entry from
// its central directory.
#pragma once
#include "zip_writer.h"

// zipData is the whole archive file; name is used in messages. Appends the rebuilt
// archive through zip and finishes it.
bool CopyZipArchive(const Bytes &zipData, const std::string &name, ZipWriter &zip, uint32_t &endRecordOffset,
                    std::string &error);
