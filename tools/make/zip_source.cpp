// Streaming writers (zip to a pipe, bsdtar, jar) leave CRC and sizes 0 in the local
// header and put them in a data descriptor, which the stub never reads. So the archive is
// rebuilt: local headers get the central directory's CRC and sizes, descriptors take the
// 16-byte form with signature, ZIP64 extra blocks (meaningless once the 32-bit fields hold
// the sizes) are dropped, and every offset is written anew.
#include "zip_source.h"

#include <stdio.h>
#include <string.h>

#include "platform.h"
#include "platform/text.h"

namespace {

const uint32_t LOCAL_SIGNATURE = 0x04034B50;
const uint32_t CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t END_SIGNATURE = 0x06054B50;
const uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
const size_t END_SIZE = 22;
const size_t CENTRAL_SIZE = 46;
const size_t LOCAL_SIZE = 30;
const uint16_t ZIP64_EXTRA_TAG = 0x0001;
const uint32_t ENCRYPTION_HEADER_SIZE = 12;

// The extra field without its ZIP64 blocks; a field that is not a clean list of
// tagged blocks is kept as it stands.
Bytes WithoutZip64Blocks(const uint8_t *p, size_t n) {
  Bytes kept;
  size_t at = 0;
  while (at + 4 <= n) {
    uint16_t tag = Get16(p + at);
    size_t length = Get16(p + at + 2);
    if (at + 4 + length > n) return Bytes(p, p + n);
    if (tag != ZIP64_EXTRA_TAG) AppendRaw(kept, p + at, 4 + length);
    at += 4 + length;
  }
  if (at != n) return Bytes(p, p + n);
  return kept;
}

std::string Printable(std::string s) {
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return s;
}

std::string Printable(const uint8_t *p, size_t n) { return Printable(std::string(reinterpret_cast<const char *>(p), n)); }

std::string Hex(uint32_t value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// A local header that holds 0xFFFFFFFF for a size gives both sizes in its ZIP64 block:
// the size, then the compressed size. Values that fit 32 bits replace the marks.
void Zip64LocalSizes(const uint8_t *p, size_t n, ZipEntryFields &f) {
  size_t at = 0;
  while (at + 4 <= n) {
    size_t length = Get16(p + at + 2);
    if (at + 4 + length > n) return;
    if (Get16(p + at) == ZIP64_EXTRA_TAG && length >= 16) {
      uint64_t size = Get32(p + at + 4) | uint64_t(Get32(p + at + 8)) << 32;
      uint64_t compressed = Get32(p + at + 12) | uint64_t(Get32(p + at + 16)) << 32;
      if (f.size == 0xFFFFFFFF && size < 0xFFFFFFFF) f.size = uint32_t(size);
      if (f.compressedSize == 0xFFFFFFFF && compressed < 0xFFFFFFFF) f.compressedSize = uint32_t(compressed);
      return;
    }
    at += 4 + length;
  }
}

}  // namespace

// Bytes after the comment (bsdtar pads its output with zeros) are ignored.
bool FindEndRecord(const Bytes &z, size_t &at) {
  if (z.size() < END_SIZE) return false;
  size_t lowest = z.size() - END_SIZE > 0xFFFF ? z.size() - END_SIZE - 0xFFFF : 0;
  for (size_t pos = z.size() - END_SIZE + 1; pos-- > lowest;) {
    if (Get32(&z[pos]) == END_SIGNATURE && pos + END_SIZE + Get16(&z[pos + 20]) <= z.size()) {
      at = pos;
      return true;
    }
  }
  return false;
}

bool JoinSplitArchive(const std::string &path, Bytes &z, std::string &error) {
  size_t end = 0;
  if (!FindEndRecord(z, end) || Get16(&z[end + 4]) == 0) return true;
  uint32_t last = Get16(&z[end + 4]);
  if (last == 0xFFFF) return true;  // ZIP64: refused later with its own message
  size_t dot = path.rfind('.'), slash = LastSeparator(path);
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot)
                                                                                              : path;
  // The parts in order, then the last one; starts[d] is where disk d begins when joined.
  Bytes joined;
  std::vector<uint64_t> starts;
  for (uint32_t d = 1; d <= last; d++) {
    char extension[16];
    snprintf(extension, sizeof extension, ".z%02u", d);
    Bytes part;
    if (!ReadWholeFile(base + extension, part, error)) {
      error = path + " is the last part of a split archive, but its part " + std::to_string(d) +
              " cannot be read: " + error;
      return false;
    }
    starts.push_back(joined.size());
    joined.insert(joined.end(), part.begin(), part.end());
  }
  starts.push_back(joined.size());
  joined.insert(joined.end(), z.begin(), z.end());
  end += starts.back();

  // Offsets become offsets in the joined archive, on its one disk.
  uint8_t *e = &joined[end];
  uint32_t centralDisk = Get16(e + 6), entries = Get16(e + 10);
  if (centralDisk > last || starts[centralDisk] + Get32(e + 16) > end) {
    error = path + " is damaged: its central directory does not lie where the end record says";
    return false;
  }
  uint64_t at = starts[centralDisk] + Get32(e + 16);
  Put32(e + 16, uint32_t(at));
  Put16(e + 4, 0);
  Put16(e + 6, 0);
  Put16(e + 8, entries);
  for (uint32_t i = 0; i < entries; i++) {
    if (at + CENTRAL_SIZE > end || Get32(&joined[at]) != CENTRAL_SIGNATURE) {
      error = path + " is damaged: bad central directory record " + std::to_string(i + 1);
      return false;
    }
    uint8_t *c = &joined[at];
    uint32_t disk = Get16(c + 34);
    if (disk > last) {
      error = path + " is damaged: central directory record " + std::to_string(i + 1) + " names disk " +
              std::to_string(disk + 1) + " of " + std::to_string(last + 1);
      return false;
    }
    Put32(c + 42, uint32_t(starts[disk] + Get32(c + 42)));
    Put16(c + 34, 0);
    at += CENTRAL_SIZE + Get16(c + 28) + Get16(c + 30) + Get16(c + 32);
  }
  if (joined.size() > 0xFFFFFFFFu) {
    error = path + " joined is 4 GiB or more, which is not supported";
    return false;
  }
  z.swap(joined);
  return true;
}

bool ReadZipDirectory(const Bytes &z, const std::string &name, std::vector<ZipEntryHeaders> &list,
                      std::string &comment, std::string &error) {
  size_t end = 0;
  if (!FindEndRecord(z, end)) {
    error = name + " is not a ZIP archive (no end of central directory record)";
    return false;
  }
  const uint8_t *e = &z[end];
  uint32_t entries = Get16(e + 10);
  uint32_t centralSize = Get32(e + 12);
  uint32_t centralOffset = Get32(e + 16);
  if ((end >= 20 && Get32(&z[end - 20]) == ZIP64_LOCATOR_SIGNATURE) || entries == 0xFFFF ||
      centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF) {
    error = name + " is a ZIP64 archive, which is not supported";
    return false;
  }
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != entries) {
    error = name + " is part of a multi-disk (split or spanned) archive, which is not supported";
    return false;
  }
  // A prefix in front of the archive (offsets not counting it) shifts every record by
  // the same amount; the archive is rebuilt anyway, so it is simply allowed for.
  if (centralSize > end || end - centralSize < centralOffset) {
    error = name + " is damaged: its central directory does not lie where the end record says";
    return false;
  }
  size_t centralStart = end - centralSize;
  size_t shift = centralStart - centralOffset;

  size_t at = centralStart;
  list.clear();
  for (uint32_t i = 0; i < entries; i++) {
    if (at + CENTRAL_SIZE > end || Get32(&z[at]) != CENTRAL_SIGNATURE) {
      error = name + " is damaged: bad central directory record " + std::to_string(i + 1);
      return false;
    }
    const uint8_t *c = &z[at];
    size_t nameLength = Get16(c + 28), extraLength = Get16(c + 30), commentLength = Get16(c + 32);
    if (at + CENTRAL_SIZE + nameLength + extraLength + commentLength > end) {
      error = name + " is damaged: central directory record " + std::to_string(i + 1) + " runs past its end";
      return false;
    }
    std::string shown = "entry \"" + Printable(c + CENTRAL_SIZE, nameLength) + "\" of " + name;
    ZipEntryHeaders h;
    h.centralName.assign(reinterpret_cast<const char *>(c + CENTRAL_SIZE), nameLength);
    h.centralExtra = c + CENTRAL_SIZE + nameLength;
    h.centralExtraLength = extraLength;
    h.comment.assign(reinterpret_cast<const char *>(c + CENTRAL_SIZE + nameLength + extraLength), commentLength);
    ZipEntryFields &f = h.central;
    f.versionMadeBy = Get16(c + 4);
    f.versionNeeded = Get16(c + 6);
    f.flags = Get16(c + 8);
    f.method = Get16(c + 10);
    f.dosTime = Get16(c + 12);
    f.dosDate = Get16(c + 14);
    f.crc = Get32(c + 16);
    f.compressedSize = Get32(c + 20);
    f.size = Get32(c + 24);
    f.internalAttributes = Get16(c + 36);
    f.externalAttributes = Get32(c + 38);
    uint32_t localOffset = Get32(c + 42);
    if (f.compressedSize == 0xFFFFFFFF || f.size == 0xFFFFFFFF || localOffset == 0xFFFFFFFF ||
        Get16(c + 34) == 0xFFFF) {
      error = shown + " needs ZIP64, which is not supported";
      return false;
    }
    if (Get16(c + 34) != 0) {
      error = shown + " lies on another disk: multi-disk archives are not supported";
      return false;
    }
    if (nameLength == 0) {
      error = name + ": central directory record " + std::to_string(i + 1) + " has an empty name";
      return false;
    }
    if (f.method != 0 && f.method != 8) {
      error = shown + " uses compression method " + std::to_string(f.method) +
              "; only stored (0) and deflated (8) entries can be extracted";
      return false;
    }
    if (f.flags & 0x2040) {
      error = shown + " uses strong encryption, which cannot be extracted";
      return false;
    }

    size_t local = size_t(localOffset) + shift;
    if (local + LOCAL_SIZE > centralStart || Get32(&z[local]) != LOCAL_SIGNATURE) {
      error = shown + " is damaged: no local header at offset " + std::to_string(localOffset);
      return false;
    }
    const uint8_t *l = &z[local];
    size_t localNameLength = Get16(l + 26), localExtraLength = Get16(l + 28);
    h.dataStart = local + LOCAL_SIZE + localNameLength + localExtraLength;
    if (h.dataStart + uint64_t(f.compressedSize) > centralStart) {
      error = shown + " is damaged: its data runs past the start of the central directory";
      return false;
    }
    if (localNameLength == 0) {
      error = shown + ": the local header's name is empty";
      return false;
    }
    h.localName.assign(reinterpret_cast<const char *>(l + LOCAL_SIZE), localNameLength);
    h.localExtra = l + LOCAL_SIZE + localNameLength;
    h.localExtraLength = localExtraLength;
    ZipEntryFields &lf = h.local;
    lf = f;
    lf.versionNeeded = Get16(l + 4);
    lf.flags = Get16(l + 6);
    lf.method = Get16(l + 8);
    lf.dosTime = Get16(l + 10);
    lf.dosDate = Get16(l + 12);
    lf.crc = Get32(l + 14);
    lf.compressedSize = Get32(l + 18);
    lf.size = Get32(l + 22);
    if (lf.compressedSize == 0xFFFFFFFF || lf.size == 0xFFFFFFFF)
      Zip64LocalSizes(h.localExtra, localExtraLength, lf);
    list.push_back(h);
    at += CENTRAL_SIZE + nameLength + extraLength + commentLength;
  }
  if (at != end) {
    error = name + " is damaged: its central directory's size does not match its records";
    return false;
  }
  comment.assign(reinterpret_cast<const char *>(e + END_SIZE), Get16(e + 20));
  return true;
}

std::string EntryHeaderFault(const ZipEntryHeaders &h) {
  const ZipEntryFields &l = h.local, &c = h.central;
  auto disagree = [](const std::string &what, const std::string &local, const std::string &central) {
    return "its local header and its central record disagree on the " + what + ": " + local +
           " in the local header, " + central + " in the central record";
  };
  if (h.localName != h.centralName)
    return disagree("name", "\"" + Printable(h.localName) + "\"", "\"" + Printable(h.centralName) + "\"") +
           " (ZIP tools would show the one and the self-extractor write the other)";
  if (l.flags != c.flags)
    return disagree("general purpose flags", Hex(l.flags, 4), Hex(c.flags, 4)) +
           ((l.flags ^ c.flags) & 1 ? " (encrypted in one of them only)" : "");
  if (l.method != c.method) return disagree("compression method", std::to_string(l.method), std::to_string(c.method));
  // With a data descriptor the local header may leave CRC and sizes to it.
  if (!(l.flags & 0x0008)) {
    if (l.crc != c.crc) return disagree("CRC", Hex(l.crc, 8), Hex(c.crc, 8));
    if (l.compressedSize != c.compressedSize)
      return disagree("compressed size", std::to_string(l.compressedSize), std::to_string(c.compressedSize));
    if (l.size != c.size) return disagree("size", std::to_string(l.size), std::to_string(c.size));
  }
  // What the sizes of the central record allow, whatever the data holds.
  bool encrypted = (c.flags & 1) != 0;
  uint32_t header = encrypted ? ENCRYPTION_HEADER_SIZE : 0;
  char last = h.localName.empty() ? 0 : h.localName.back();
  if (IsSeparator(last) && (c.size != 0 || (c.method == 0 && c.compressedSize != header)))
    return "a folder entry carrying data (size " + std::to_string(c.size) + ", compressed size " +
           std::to_string(c.compressedSize) + ")";
  if (encrypted && c.compressedSize < header)
    return "encrypted, but its compressed size " + std::to_string(c.compressedSize) +
           " cannot hold the 12-byte encryption header";
  if (c.method == 0 && uint64_t(c.compressedSize) != uint64_t(c.size) + header)
    return "stored, but its compressed size " + std::to_string(c.compressedSize) + " is not its size " +
           std::to_string(c.size) + (encrypted ? " plus the 12-byte encryption header" : "");
  return std::string();
}

bool CopyZipArchive(const Bytes &z, const std::string &name, ZipWriter &zip, uint32_t &endRecordOffset,
                    std::string &error) {
  std::vector<ZipEntryHeaders> list;
  std::string comment;
  if (!ReadZipDirectory(z, name, list, comment, error)) return false;
  std::vector<EntryName> names;
  for (const ZipEntryHeaders &h : list) {
    std::string fault = EntryHeaderFault(h);
    if (!fault.empty()) {
      error = "entry \"" + Printable(h.localName) + "\" of " + name + ": " + fault;
      return false;
    }
    // The stub takes flags, method and time (the password check byte) from the local
    // header; CRC and sizes come from the central record.
    Bytes localExtra = WithoutZip64Blocks(h.localExtra, h.localExtraLength);
    names.push_back({h.localName, h.local.flags, std::string(localExtra.begin(), localExtra.end())});
    Bytes centralExtra = WithoutZip64Blocks(h.centralExtra, h.centralExtraLength);
    if (!AppendZipEntry(zip, h.local, h.central, h.localName, h.centralName, localExtra, centralExtra, h.comment,
                        &z[h.dataStart], error))
      return false;
  }
  // The self-extractor goes by the local header's name.
  if (!CheckEntryNames(names, zip.nameRules, error)) return false;
  return FinishZip(zip, comment, endRecordOffset, error);
}
