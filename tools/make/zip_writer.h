// Writes ZIP records straight into the self-extractor's buffer, so that every offset in
// the central directory and the end record counts from the start of the file.
#pragma once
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
  uint32_t compressedSize;
  uint32_t size;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
};

struct ZipWriter {
  Bytes *out;                // the whole file so far; records are appended at its end
  Bytes central;             // the central directory, appended by FinishZip
  uint32_t entryCount;
  uint64_t totalSize;        // sum of the entries' uncompressed sizes
  bool encrypted;            // some entry has bit 0 set
  NameRules nameRules;       // how the sources judge entry names
  unsigned aesStrength;      // 1-3: a folder's files are AES-encrypted (AE-2) with *password
  const std::string *password;
  std::vector<std::string> fileNames;  // the file entries' names as the self-extractor decodes them
};

void StartZip(ZipWriter &zip, Bytes &out);

// Appends one entry: local header holding the real CRC and sizes, name, extra field, data
// and, when bit 3 of the local flags is set, a 16-byte data descriptor with its signature.
// The local header takes flags, method and time from local, CRC and sizes from central;
// central is the central record's whole set of fields. Both headers get the version
// needed to extract that the entry's method, name and encryption call for.
bool AppendZipEntry(ZipWriter &zip, const ZipEntryFields &local, const ZipEntryFields &central,
                    const std::string &localName,
                    const std::string &centralName, const Bytes &localExtra, const Bytes &centralExtra,
                    const std::string &comment, const uint8_t *data, std::string &error);

// Appends the central directory and the end record; endRecordOffset is where the latter starts.
bool FinishZip(ZipWriter &zip, const std::string &comment, uint32_t &endRecordOffset, std::string &error);
