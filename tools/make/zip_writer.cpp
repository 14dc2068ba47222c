#include "zip_writer.h"

#include "platform/text.h"
#include "unzip/aes.h"

namespace {

const uint32_t LOCAL_SIGNATURE = 0x04034B50;
const uint32_t CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t DESCRIPTOR_SIGNATURE = 0x08074B50;
const uint32_t END_SIGNATURE = 0x06054B50;
const uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
const uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
const uint32_t ZIP64_END_SIZE = 56;
const uint64_t OFFSET_LIMIT = 0xFFFFFFFFu;  // offsets and sizes are 32-bit: no ZIP64 extra fields
const uint32_t ENTRY_LIMIT = 0xFFFFFFFF;

bool FitsInFile(const ZipWriter &zip, uint64_t more, std::string &error) {
  if (zip.out->size() + more > OFFSET_LIMIT) {
    error = "the self-extractor would be larger than 4 GiB, which ZIP without ZIP64 cannot address";
    return false;
  }
  return true;
}

// 5.1 for AES, 2.0 for deflate, a folder or traditional encryption, else 1.0: the same in
// both headers, as ZIP tools compare them.
uint16_t VersionNeeded(const ZipEntryFields &f, const std::string &name) {
  if (f.method == AES_METHOD) return 51;
  return f.method == 8 || (f.flags & 0x0001) || (!name.empty() && IsSeparator(name.back())) ? 20 : 10;
}

}  // namespace

void StartZip(ZipWriter &zip, Bytes &out) {
  zip.out = &out;
  zip.central.clear();
  zip.entryCount = 0;
  zip.totalSize = 0;
  zip.encrypted = false;
  zip.aesStrength = 0;
  zip.password = nullptr;
}

bool AppendZipEntry(ZipWriter &zip, const ZipEntryFields &l, const ZipEntryFields &f, const std::string &localName,
                    const std::string &centralName, const Bytes &localExtra, const Bytes &centralExtra,
                    const std::string &comment, const uint8_t *data, std::string &error) {
  if (zip.entryCount + 1 >= ENTRY_LIMIT) {
    error = "more than 4294967294 entries";
    return false;
  }
  if (localName.size() > 0xFFFF || centralName.size() > 0xFFFF || localExtra.size() > 0xFFFF ||
      centralExtra.size() > 0xFFFF || comment.size() > 0xFFFF) {
    error = "entry " + centralName + ": name, extra field or comment longer than 65535 bytes";
    return false;
  }
  bool descriptor = (l.flags & 0x0008) != 0;
  uint64_t length = 30 + localName.size() + localExtra.size() + uint64_t(f.compressedSize) + (descriptor ? 16 : 0);
  if (!FitsInFile(zip, length, error)) return false;
  uint32_t localOffset = uint32_t(zip.out->size());
  uint16_t version = VersionNeeded(f, localName);

  Bytes &out = *zip.out;
  Append32(out, LOCAL_SIGNATURE);
  Append16(out, version);
  Append16(out, l.flags);
  Append16(out, l.method);
  Append16(out, l.dosTime);
  Append16(out, l.dosDate);
  Append32(out, f.crc);  // filled in even with bit 3: the stub reads these and never the descriptor
  Append32(out, f.compressedSize);
  Append32(out, f.size);
  Append16(out, uint32_t(localName.size()));
  Append16(out, uint32_t(localExtra.size()));
  AppendRaw(out, localName.data(), localName.size());
  AppendRaw(out, localExtra.data(), localExtra.size());
  AppendRaw(out, data, f.compressedSize);
  if (descriptor) {
    // Always the 16-byte form with signature: the stub passes over exactly 16 bytes.
    Append32(out, DESCRIPTOR_SIGNATURE);
    Append32(out, f.crc);
    Append32(out, f.compressedSize);
    Append32(out, f.size);
  }

  Bytes &c = zip.central;
  Append32(c, CENTRAL_SIGNATURE);
  Append16(c, f.versionMadeBy);
  Append16(c, version);
  Append16(c, f.flags);
  Append16(c, f.method);
  Append16(c, f.dosTime);
  Append16(c, f.dosDate);
  Append32(c, f.crc);
  Append32(c, f.compressedSize);
  Append32(c, f.size);
  Append16(c, uint32_t(centralName.size()));
  Append16(c, uint32_t(centralExtra.size()));
  Append16(c, uint32_t(comment.size()));
  Append16(c, 0);  // disk number start
  Append16(c, f.internalAttributes);
  Append32(c, f.externalAttributes);
  Append32(c, localOffset);
  AppendRaw(c, centralName.data(), centralName.size());
  AppendRaw(c, centralExtra.data(), centralExtra.size());
  AppendRaw(c, comment.data(), comment.size());

  if (localName.empty() || localName.back() != '/') {
    EntryName entry{localName, l.flags, std::string(localExtra.begin(), localExtra.end())};
    zip.fileNames.push_back(DecodeEntryName(entry).name);
  }
  zip.entryCount++;
  zip.totalSize += f.size;
  if ((l.flags | f.flags) & 0x0001) zip.encrypted = true;
  return true;
}

bool FinishZip(ZipWriter &zip, const std::string &comment, uint32_t &endRecordOffset, std::string &error) {
  if (comment.size() > 0xFFFF) {
    error = "archive comment longer than 65535 bytes";
    return false;
  }
  if (!FitsInFile(zip, zip.central.size() + 22 + comment.size(), error)) return false;
  Bytes &out = *zip.out;
  uint32_t centralOffset = uint32_t(out.size());
  AppendRaw(out, zip.central.data(), zip.central.size());
  // More entries than the end record can count: a ZIP64 end record and its locator hold
  // the values, and the end record says so. Archives of fewer entries stay as they were.
  bool zip64 = zip.entryCount >= 0xFFFF;
  if (zip64) {
    uint32_t record = uint32_t(out.size());
    Append32(out, ZIP64_END_SIGNATURE);
    Append64(out, ZIP64_END_SIZE - 12);  // the record after this field
    Append16(out, 45);                   // made by: version 4.5, MS-DOS
    Append16(out, 45);                   // needed to extract: 4.5, ZIP64
    Append32(out, 0);                    // this disk
    Append32(out, 0);                    // disk with the central directory
    Append64(out, zip.entryCount);
    Append64(out, zip.entryCount);
    Append64(out, zip.central.size());
    Append64(out, centralOffset);
    Append32(out, ZIP64_LOCATOR_SIGNATURE);
    Append32(out, 0);  // disk with the ZIP64 end record
    Append64(out, record);
    Append32(out, 1);  // disks in all
  }
  endRecordOffset = uint32_t(out.size());
  Append32(out, END_SIGNATURE);
  Append16(out, 0);  // this disk
  Append16(out, 0);  // disk with the central directory
  Append16(out, zip64 ? 0xFFFF : zip.entryCount);
  Append16(out, zip64 ? 0xFFFF : zip.entryCount);
  Append32(out, uint32_t(zip.central.size()));
  Append32(out, centralOffset);
  Append16(out, uint32_t(comment.size()));
  AppendRaw(out, comment.data(), comment.size());
  return true;
}
