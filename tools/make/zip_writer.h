// Writes ZIP records straight into the self-extractor's file, so that every offset in the
// central directory and the end record counts from the start of the file. ZIP64 fields go
// exactly where a value does not fit its 32-bit field, so that other archives stay as
// they always were.
#pragma once
#include "archive_sink.h"
#include "bytes.h"
#include "name_check.h"

#include <string>
#include <vector>

// The per-entry fields of a local header and its central record.
struct ZipEntryFields {
  uint16_t versionMadeBy;
  uint16_t flags;            // general purpose bits; bit 3 = a data descriptor follows the data
  uint16_t method;
  uint16_t dosTime;
  uint16_t dosDate;
  uint32_t crc;
  uint64_t compressedSize;
  uint64_t size;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
};

struct ZipWriter {
  ArchiveSink *out;          // the file so far; records are appended at its end
  Bytes central;             // the central directory, appended by FinishZip
  uint32_t entryCount;
  uint64_t totalSize;        // sum of the entries' uncompressed sizes
  bool encrypted;            // some entry has bit 0 set
  NameRules nameRules;       // how the sources judge entry names
  unsigned aesStrength;      // 1-3: a folder's files are AES-encrypted (AE-2) with *password
  const std::string *password;
  std::vector<std::string> fileNames;  // the file entries' names as the self-extractor decodes them
};

void StartZip(ZipWriter &zip, ArchiveSink &out);

// An entry whose local header is written and whose data the caller writes through zip.out.
struct OpenEntry {
  uint64_t headerOffset;
  uint64_t dataOffset;
  bool wideLocal;  // the local header gives both sizes in a ZIP64 block
  bool zip64;      // some value of the entry needs ZIP64: version 4.5 is needed
};

// Writes the local header: flags, method and time from local, CRC and sizes from central.
// Sizes not known yet are given as their most (a file's listed size): from 4 GiB on, the
// header gets a ZIP64 block for them, which CloseZipEntry fills in.
bool OpenZipEntry(ZipWriter &zip, const ZipEntryFields &local, const ZipEntryFields &central,
                  const std::string &localName, const Bytes &localExtra, OpenEntry &entry, std::string &error);
// After the data: the local header gets the method of local and the CRC and sizes of
// central (the final ones), a 16-byte data descriptor with its signature follows when bit
// 3 of the local flags is set, and the central record is made. Both headers get the version needed to extract that the
// entry's method, name, encryption and ZIP64 fields call for.
bool CloseZipEntry(ZipWriter &zip, const OpenEntry &entry, const ZipEntryFields &local, const ZipEntryFields &central,
                   const std::string &localName, const std::string &centralName, const Bytes &localExtra,
                   const Bytes &centralExtra, const std::string &comment, std::string &error);

// Both, with the data (central.compressedSize bytes) in memory.
bool AppendZipEntry(ZipWriter &zip, const ZipEntryFields &local, const ZipEntryFields &central,
                    const std::string &localName,
                    const std::string &centralName, const Bytes &localExtra, const Bytes &centralExtra,
                    const std::string &comment, const uint8_t *data, std::string &error);

// Appends the central directory and the end record; endRecordOffset is where the latter starts.
bool FinishZip(ZipWriter &zip, const std::string &comment, uint64_t &endRecordOffset, std::string &error);
