// Copies a ZIP archive given as the source into the self-extractor, entry by entry from
// its central directory.
#pragma once
#include "zip_writer.h"

// zipData is the whole archive file; name is used in messages. Appends the rebuilt
// archive through zip and finishes it.
bool CopyZipArchive(const Bytes &zipData, const std::string &name, ZipWriter &zip, uint32_t &endRecordOffset,
                    std::string &error);

// Finds the end of central directory record: the last signature in the final 64 KiB whose
// comment fits in the file.
bool FindEndRecord(const Bytes &z, size_t &at);

// An archive that Info-ZIP split into NAME.z01, NAME.z02, ... and NAME.zip (the last
// part, given as path, its bytes in zipData) is joined into one archive whose offsets
// count from its start; any other archive is left as it is.
bool JoinSplitArchive(const std::string &path, Bytes &zipData, std::string &error);
