#include "zip_writer.h"

#include <algorithm>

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
const uint32_t ENTRY_LIMIT = 0xFFFFFFFF;
const uint16_t ZIP64_TAG = 0x0001;
const uint64_t WIDE = 0xFFFFFFFF;  // a 32-bit field holding this leaves the value to ZIP64
const uint16_t ZIP64_VERSION = 45;

// 5.1 for AES, 4.5 for ZIP64 fields, 2.0 for deflate, a folder or traditional encryption,
// else 1.0: the same in both headers, as ZIP tools compare them.
uint16_t VersionNeeded(const ZipEntryFields &f, const std::string &name, bool zip64) {
  if (f.method == AES_METHOD) return 51;
  if (zip64) return ZIP64_VERSION;
  return f.method == 8 || (f.flags & 0x0001) || (!name.empty() && IsSeparator(name.back())) ? 20 : 10;
}

uint32_t Narrow(uint64_t value) { return value >= WIDE ? uint32_t(WIDE) : uint32_t(value); }

bool TooLong(const std::string &name, size_t extra, std::string &error) {
  if (name.size() <= 0xFFFF && extra <= 0xFFFF) return false;
  error = "entry " + name + ": name, extra field or comment longer than 65535 bytes";
  return true;
}

}  // namespace

void StartZip(ZipWriter &zip, ArchiveSink &out) {
  zip.out = &out;
  zip.central.clear();
  zip.entryCount = 0;
  zip.totalSize = 0;
  zip.encrypted = false;
  zip.aesStrength = 0;
  zip.password = nullptr;
}

// The whole local header: its fields, the name, the extra field and, for an entry of
// 4 GiB or more, a ZIP64 block with both sizes.
Bytes LocalHeader(const ZipEntryFields &l, const ZipEntryFields &f, const std::string &localName,
                  const Bytes &localExtra, const OpenEntry &entry) {
  Bytes h;
  Append32(h, LOCAL_SIGNATURE);
  Append16(h, VersionNeeded(f, localName, entry.zip64));
  Append16(h, l.flags);
  Append16(h, l.method);
  Append16(h, l.dosTime);
  Append16(h, l.dosDate);
  Append32(h, f.crc);  // filled in even with bit 3: the stub reads these and never the descriptor
  Append32(h, entry.wideLocal ? uint32_t(WIDE) : uint32_t(f.compressedSize));
  Append32(h, entry.wideLocal ? uint32_t(WIDE) : uint32_t(f.size));
  Append16(h, uint32_t(localName.size()));
  Append16(h, uint32_t(localExtra.size() + (entry.wideLocal ? 20 : 0)));
  AppendRaw(h, localName.data(), localName.size());
  AppendRaw(h, localExtra.data(), localExtra.size());
  if (entry.wideLocal) {
    Append16(h, ZIP64_TAG);
    Append16(h, 16);
    Append64(h, f.size);
    Append64(h, f.compressedSize);
  }
  return h;
}

bool OpenZipEntry(ZipWriter &zip, const ZipEntryFields &l, const ZipEntryFields &f, const std::string &localName,
                  const Bytes &localExtra, OpenEntry &entry, std::string &error) {
  if (zip.entryCount + 1 >= ENTRY_LIMIT) {
    error = "more than 4294967294 entries";
    return false;
  }
  entry.headerOffset = zip.out->position;
  entry.wideLocal = f.size >= WIDE || f.compressedSize >= WIDE;
  entry.zip64 = entry.wideLocal || entry.headerOffset >= WIDE;
  if (TooLong(localName, localExtra.size() + (entry.wideLocal ? 20 : 0), error)) return false;
  Bytes h = LocalHeader(l, f, localName, localExtra, entry);
  SinkWrite(*zip.out, h.data(), h.size());
  entry.dataOffset = zip.out->position;
  return !SinkFailed(*zip.out, error);
}

bool CloseZipEntry(ZipWriter &zip, const OpenEntry &entry, const ZipEntryFields &l, const ZipEntryFields &f,
                   const std::string &localName, const std::string &centralName, const Bytes &localExtra,
                   const Bytes &centralExtra, const std::string &comment, std::string &error) {
  if (zip.out->position - entry.dataOffset != f.compressedSize) {
    error = "internal error: entry " + centralName + " does not hold as many bytes as its headers say";
    return false;
  }
  bool descriptor = (l.flags & 0x0008) != 0;
  if (!entry.wideLocal && (f.size >= WIDE || f.compressedSize >= WIDE)) {
    error = "entry " + centralName + " grew to 4 GiB or more while it was read";
    return false;
  }
  if (descriptor && entry.wideLocal) {
    error = "entry " + centralName + ": a data descriptor of 4 GiB or more cannot be copied";
    return false;
  }
  // The method, CRC and sizes as they came out.
  Bytes h = LocalHeader(l, f, localName, localExtra, entry);
  SinkPatch(*zip.out, entry.headerOffset, h.data(), h.size());
  if (descriptor) {
    // Always the 16-byte form with signature: the stub passes over exactly 16 bytes.
    Bytes d;
    Append32(d, DESCRIPTOR_SIGNATURE);
    Append32(d, f.crc);
    Append32(d, uint32_t(f.compressedSize));
    Append32(d, uint32_t(f.size));
    SinkWrite(*zip.out, d.data(), d.size());
  }

  // The central record's ZIP64 block holds, in this order, each value its field cannot.
  Bytes wide;
  for (uint64_t value : {f.size, f.compressedSize, entry.headerOffset})
    if (value >= WIDE) Append64(wide, value);
  Bytes extra = centralExtra;
  if (!wide.empty()) {
    Append16(extra, ZIP64_TAG);
    Append16(extra, uint32_t(wide.size()));
    AppendRaw(extra, wide.data(), wide.size());
  }
  if (TooLong(centralName, std::max(extra.size(), comment.size()), error)) return false;
  Bytes &c = zip.central;
  Append32(c, CENTRAL_SIGNATURE);
  Append16(c, f.versionMadeBy);
  Append16(c, VersionNeeded(f, localName, entry.zip64));
  Append16(c, f.flags);
  Append16(c, f.method);
  Append16(c, f.dosTime);
  Append16(c, f.dosDate);
  Append32(c, f.crc);
  Append32(c, Narrow(f.compressedSize));
  Append32(c, Narrow(f.size));
  Append16(c, uint32_t(centralName.size()));
  Append16(c, uint32_t(extra.size()));
  Append16(c, uint32_t(comment.size()));
  Append16(c, 0);  // disk number start
  Append16(c, f.internalAttributes);
  Append32(c, f.externalAttributes);
  Append32(c, Narrow(entry.headerOffset));
  AppendRaw(c, centralName.data(), centralName.size());
  AppendRaw(c, extra.data(), extra.size());
  AppendRaw(c, comment.data(), comment.size());

  if (localName.empty() || localName.back() != '/') {
    EntryName name{localName, l.flags, std::string(localExtra.begin(), localExtra.end())};
    zip.fileNames.push_back(DecodeEntryName(name).name);
  }
  zip.entryCount++;
  zip.totalSize += f.size;
  if ((l.flags | f.flags) & 0x0001) zip.encrypted = true;
  return !SinkFailed(*zip.out, error);
}

bool AppendZipEntry(ZipWriter &zip, const ZipEntryFields &l, const ZipEntryFields &f, const std::string &localName,
                    const std::string &centralName, const Bytes &localExtra, const Bytes &centralExtra,
                    const std::string &comment, const uint8_t *data, std::string &error) {
  OpenEntry entry;
  if (!OpenZipEntry(zip, l, f, localName, localExtra, entry, error)) return false;
  SinkWrite(*zip.out, data, size_t(f.compressedSize));
  return CloseZipEntry(zip, entry, l, f, localName, centralName, localExtra, centralExtra, comment, error);
}

bool FinishZip(ZipWriter &zip, const std::string &comment, uint64_t &endRecordOffset, std::string &error) {
  if (comment.size() > 0xFFFF) {
    error = "archive comment longer than 65535 bytes";
    return false;
  }
  ArchiveSink &out = *zip.out;
  uint64_t centralOffset = out.position;
  SinkWrite(out, zip.central.data(), zip.central.size());
  // A count, size or offset that the end record cannot hold: a ZIP64 end record and its
  // locator hold the values, and the end record's fields say so. Other archives stay as
  // they were.
  bool manyEntries = zip.entryCount >= 0xFFFF;
  bool zip64 = manyEntries || zip.central.size() >= WIDE || centralOffset >= WIDE;
  Bytes e;
  if (zip64) {
    uint64_t record = out.position;
    Append32(e, ZIP64_END_SIGNATURE);
    Append64(e, ZIP64_END_SIZE - 12);  // the record after this field
    Append16(e, ZIP64_VERSION);        // made by: version 4.5, MS-DOS
    Append16(e, ZIP64_VERSION);        // needed to extract: 4.5, ZIP64
    Append32(e, 0);                    // this disk
    Append32(e, 0);                    // disk with the central directory
    Append64(e, zip.entryCount);
    Append64(e, zip.entryCount);
    Append64(e, zip.central.size());
    Append64(e, centralOffset);
    Append32(e, ZIP64_LOCATOR_SIGNATURE);
    Append32(e, 0);  // disk with the ZIP64 end record
    Append64(e, record);
    Append32(e, 1);  // disks in all
  }
  endRecordOffset = out.position + e.size();
  Append32(e, END_SIGNATURE);
  Append16(e, 0);  // this disk
  Append16(e, 0);  // disk with the central directory
  Append16(e, manyEntries ? 0xFFFF : zip.entryCount);
  Append16(e, manyEntries ? 0xFFFF : zip.entryCount);
  Append32(e, Narrow(zip.central.size()));
  Append32(e, Narrow(centralOffset));
  Append16(e, uint32_t(comment.size()));
  AppendRaw(e, comment.data(), comment.size());
  SinkWrite(out, e.data(), e.size());
  return !SinkFailed(out, error);
}
