// Copies a ZIP archive given as the source into the self-extractor, entry by entry from
// its central directory.
#pragma once
#include "mapped_file.h"
#include "zip_writer.h"

// What a data descriptor states, in the form the entry's local header calls for.
struct DataDescriptor {
  uint32_t crc;
  uint64_t compressedSize, size;  // 8-byte fields when the local header has a ZIP64 block
};

// One entry as an archive's central record and the local header it points to give it.
struct ZipEntryHeaders {
  ZipEntryFields central;  // the central record
  ZipEntryFields local;    // the local header's own fields, CRC and sizes as it states them;
                           // made-by and attributes as in the central record
  std::string centralName, localName, comment;
  const uint8_t *centralExtra, *localExtra;  // inside the archive's bytes
  size_t centralExtraLength, localExtraLength;
  uint64_t dataStart;        // the entry's data in the archive's bytes
  DataDescriptor descriptor;         // read when bit 3 of the local flags is set
  uint64_t recordStart, recordEnd;   // local header, data and data descriptor
};

// Reads the central directory of the archive z (named name in messages), the local header
// of every record and its data descriptor, refusing what the self-extractor cannot extract
// (ZIP64, multi-disk archives, methods other than stored and deflated, strong encryption),
// records that are missing or run outside the archive, and entries whose records overlap.
// comment gets the archive comment. When z is mapping, the pages of the records read are
// let go as it goes.
bool ReadZipDirectory(ByteView z, const std::string &name, std::vector<ZipEntryHeaders> &entries,
                      std::string &comment, std::string &error, const MappedFile *mapping = nullptr);

// What is wrong with an entry by its headers alone, "" when nothing: an extra field that is
// not a list of blocks, the local header or the data descriptor disagreeing with the
// central record on the name, the flags, the method, the date and time, the CRC or a size
// (the local header may leave CRC and sizes to a data descriptor), a date or time that
// names no real moment, a folder entry carrying data, or sizes that do not fit the method
// and the encryption header.
std::string EntryHeaderFault(const ZipEntryHeaders &entry);

// z is the whole archive file; name is used in messages. Appends the rebuilt archive
// through zip and finishes it. When z is mapping, the pages of the records copied are let go.
bool CopyZipArchive(ByteView z, const std::string &name, ZipWriter &zip, uint64_t &endRecordOffset,
                    std::string &error, const MappedFile *mapping = nullptr);

// The archive file path as the source: mapped and copied where it lies; read whole when it
// is the last part of a split set (joined with its other parts) or no plain file (a pipe).
bool CopyArchiveSource(const std::string &path, ZipWriter &zip, uint64_t &endRecordOffset, std::string &error);

// Finds the end of central directory record: the last signature in the final 64 KiB whose
// comment fits in the file.
bool FindEndRecord(ByteView z, uint64_t &at);

// Whether JoinSplitArchive has the archive z to join, or to refuse: its end record names a
// disk other than the first, and no ZIP64 end record on the first disk accounts for that.
bool IsSplitArchive(ByteView z);

// An archive that Info-ZIP split into NAME.z01, NAME.z02, ... and NAME.zip (the last
// part, given as path, its bytes in zipData) is joined into one archive whose offsets
// count from its start; any other archive is left as it is. A file whose end record
// claims a split set but cannot be one is refused.
bool JoinSplitArchive(const std::string &path, Bytes &zipData, std::string &error);
