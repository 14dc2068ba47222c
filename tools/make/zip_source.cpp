// Streaming writers (zip to a pipe, bsdtar, jar) leave CRC and sizes 0 in the local
// header and put them in a data descriptor, which the stub never reads. So the archive is
// rebuilt: local headers get the central directory's CRC and sizes, descriptors take the
// 16-byte form with signature, ZIP64 extra blocks (meaningless once the 32-bit fields hold
// the sizes) are dropped, and every offset is written anew.
#include "zip_source.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "aes_entry.h"
#include "platform.h"
#include "unzip/aes.h"
#include "platform/text.h"

namespace {

const uint32_t LOCAL_SIGNATURE = 0x04034B50;
const uint32_t CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t DESCRIPTOR_SIGNATURE = 0x08074B50;
const uint32_t END_SIGNATURE = 0x06054B50;
const uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
const uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
const size_t END_SIZE = 22;
const size_t CENTRAL_SIZE = 46;
const size_t LOCAL_SIZE = 30;
const size_t ZIP64_END_SIZE = 56;
const size_t ZIP64_LOCATOR_SIZE = 20;
const uint16_t ZIP64_EXTRA_TAG = 0x0001;
const uint16_t UNICODE_PATH_TAG = 0x7075;
const uint32_t ENCRYPTION_HEADER_SIZE = 12;
const uint32_t MSDOS_FOLDER = 0x10;
const uint32_t UNIX_TYPE_MASK = 0170000, UNIX_FOLDER = 0040000;
const uint64_t RELEASE_RUN = 8 << 20;
const uint64_t VALUE_LIMIT = uint64_t(1) << 62;

uint64_t Get64(const uint8_t *p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }

uint32_t NameCrc(const std::string &name) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(name.data()), uInt(name.size())));
}

// Why an extra field is not a list of blocks (a tag, a length, that many bytes), "" when it is.
std::string ExtraFault(const uint8_t *p, size_t n) {
  size_t at = 0;
  while (n - at >= 4) {
    size_t length = Get16(p + at + 2);
    if (length > n - at - 4)
      return "its block at byte " + std::to_string(at) + " claims " + std::to_string(length) + " bytes where " +
             std::to_string(n - at - 4) + " remain";
    at += 4 + length;
  }
  // A few zero bytes after the last block are alignment padding, as older aligning tools
  // left it: dropped with the copy.
  for (size_t i = at; i < n; i++)
    if (p[i] != 0) return "its last " + std::to_string(n - at) + " bytes are too few for a block";
  return std::string();
}

// The body of the first block with this tag, nullptr when there is none.
const uint8_t *FindBlock(const uint8_t *p, size_t n, uint16_t tag, size_t &length) {
  for (size_t at = 0; n - at >= 4 && Get16(p + at + 2) <= n - at - 4; at += 4 + Get16(p + at + 2)) {
    if (Get16(p + at) == tag) {
      length = Get16(p + at + 2);
      return p + at + 4;
    }
  }
  return nullptr;
}

// The extra field as the rebuilt archive gets it, from a field that parses: without its
// ZIP64 blocks, meaningless once the 32-bit fields hold the values; for a name that gains
// its final "/", a Unicode Path field made for the old name is made for the new one.
Bytes CopiedExtra(const uint8_t *p, size_t n, const std::string &name, bool addSeparator) {
  Bytes kept;
  for (size_t at = 0; n - at >= 4;) {
    uint16_t tag = Get16(p + at);
    size_t length = Get16(p + at + 2);
    const uint8_t *body = p + at + 4;
    at += 4 + length;
    if (tag == ZIP64_EXTRA_TAG) continue;
    if (addSeparator && tag == UNICODE_PATH_TAG && length > 5 && body[0] == 1 && Get32(body + 1) == NameCrc(name)) {
      Append16(kept, tag);
      Append16(kept, uint32_t(length + 1));
      kept.push_back(1);
      Append32(kept, NameCrc(name + "/"));
      AppendRaw(kept, body + 5, length - 5);
      kept.push_back('/');
      continue;
    }
    AppendRaw(kept, body - 4, 4 + length);
  }
  return kept;
}

// A folder that only its attributes mark as one, its name lacking the final "/": the
// MS-DOS folder attribute from a DOS or Windows host, or a folder's Unix mode. ZIP tools
// make a folder of it; the self-extractor goes by the name alone.
bool FolderByAttributes(const ZipEntryHeaders &h) {
  const ZipEntryFields &c = h.central;
  uint32_t host = c.versionMadeBy >> 8;
  bool dosFolder = (host == 0 || host == 10 || host == 11 || host == 14) && (c.externalAttributes & MSDOS_FOLDER);
  bool unixFolder = host == 3 && (c.externalAttributes >> 16 & UNIX_TYPE_MASK) == UNIX_FOLDER;
  return (dosFolder || unixFolder) && c.size == 0 && c.compressedSize == 0 && !IsSeparator(h.localName.back());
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
// the size, then the compressed size, which replace the marks.
void Zip64LocalSizes(const uint8_t *p, size_t n, ZipEntryFields &f) {
  size_t length = 0;
  const uint8_t *block = FindBlock(p, n, ZIP64_EXTRA_TAG, length);
  if (!block || length < 16) return;
  uint64_t size = Get64(block), compressed = Get64(block + 8);
  if (f.size == 0xFFFFFFFF) f.size = std::min(size, VALUE_LIMIT);
  if (f.compressedSize == 0xFFFFFFFF) f.compressedSize = std::min(compressed, VALUE_LIMIT);
}

// A central record gives each of its values marked 0xFFFFFFFF (0xFFFF for the disk) in its
// ZIP64 block, in this order: size, compressed size, local header offset, disk. An empty
// string when every marked value is there; else what is wrong.
std::string Zip64CentralValues(const uint8_t *p, size_t n, ZipEntryFields &f, uint64_t &localOffset,
                               uint32_t &disk) {
  size_t length = 0;
  const uint8_t *block = FindBlock(p, n, ZIP64_EXTRA_TAG, length);
  size_t at = 0;
  uint64_t values[3] = {f.size, f.compressedSize, localOffset};
  for (uint64_t &value : values) {
    if (value != 0xFFFFFFFF) continue;
    if (!block || length - at < 8) return "its central record leaves a value to a ZIP64 extra field that does not hold it";
    value = Get64(block + at);
    at += 8;
    // No file holds that much; sums of such values would wrap around.
    if (value >= VALUE_LIMIT) return "its ZIP64 extra field holds a size or offset of 2^62 or more";
  }
  f.size = values[0];
  f.compressedSize = values[1];
  localOffset = values[2];
  if (disk == 0xFFFF) {
    if (!block || length - at < 4) return "its central record leaves a value to a ZIP64 extra field that does not hold it";
    disk = Get32(block + at);
  }
  return "";
}

// The data descriptor at `at`, ending by limit: the CRC and both sizes (8 bytes each when
// wide), behind the signature when withSignature. Its length, 0 when it does not fit.
size_t ReadDescriptor(ByteView z, uint64_t at, uint64_t limit, bool wide, bool withSignature, DataDescriptor &d) {
  size_t length = (withSignature ? 4 : 0) + (wide ? 20 : 12);
  if (at > limit || limit - at < length) return 0;
  const uint8_t *p = z.data + at + (withSignature ? 4 : 0);
  d.crc = Get32(p);
  d.compressedSize = wide ? Get64(p + 4) : Get32(p + 4);
  d.size = wide ? Get64(p + 12) : Get32(p + 8);
  return length;
}

bool DescriptorAgrees(const DataDescriptor &d, const ZipEntryFields &c) {
  return d.crc == c.crc && d.compressedSize == c.compressedSize && d.size == c.size;
}

// A ZIP64 end of central directory locator before the end record counts only when its
// record is there: the signature where the locator points (or right before the locator,
// in an archive behind a prefix its offsets do not count), and the disk numbers of the
// locator, the record and the end record agreeing, the record on the last disk. Four bytes
// of a name, a comment or data that look like the locator's signature do not count.
bool FindZip64EndRecord(ByteView z, uint64_t end, uint64_t &record) {
  if (end < ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE) return false;
  uint64_t locator = end - ZIP64_LOCATOR_SIZE;
  const uint8_t *l = z.data + locator;
  uint32_t disk = Get32(l + 4), disks = Get32(l + 16), endDisk = Get16(z.data + end + 4);
  if (Get32(l) != ZIP64_LOCATOR_SIGNATURE || uint64_t(disk) + 1 != disks || (endDisk != 0xFFFF && endDisk != disk))
    return false;
  uint64_t stated = Get64(l + 8), before = locator - ZIP64_END_SIZE;
  for (uint64_t at : {stated, before}) {
    if (at <= before && at >= stated && Get32(z.data + at) == ZIP64_END_SIGNATURE && Get32(z.data + at + 16) == disk) {
      record = at;
      return true;
    }
  }
  return false;
}

// The records of a mapped archive, once read or copied, let their pages go in runs of
// records that follow one another: at a jump, or once a run holds RELEASE_RUN bytes. The
// system maps a file's pages in by the tens of KiB around each one read, so that small
// records let go one by one would keep most of theirs.
struct RecordRun {
  const MappedFile *mapping;  // nullptr when the archive is no mapping
  uint64_t start, end;        // the run so far, its pages still held
};

void DoneWith(RecordRun &run, uint64_t start, uint64_t end) {
  if (!run.mapping) return;
  if (start != run.end) {
    ReleaseMappedRange(*run.mapping, run.start, run.end - run.start);
    run.start = start;
  }
  run.end = end;
  if (run.end - run.start >= RELEASE_RUN) {
    ReleaseMappedRange(*run.mapping, run.start, run.end - run.start);
    run.start = run.end;
  }
}

// An entry's data into the self-extractor, in pieces: a mapping's pages are let go behind
// each, so that an entry of any size passes through a few megabytes of memory.
void CopyData(ZipWriter &zip, ByteView z, uint64_t start, uint64_t size, RecordRun &run) {
  for (uint64_t done = 0; done < size;) {
    size_t piece = size_t(std::min<uint64_t>(size - done, RELEASE_RUN));
    SinkWrite(*zip.out, z.data + start + done, piece);
    if (run.mapping) ReleaseMappedRange(*run.mapping, start + done, piece);
    done += piece;
  }
}

}  // namespace

// Bytes after the comment (bsdtar pads its output with zeros) are ignored.
bool FindEndRecord(ByteView z, uint64_t &at) {
  if (z.size < END_SIZE) return false;
  uint64_t lowest = z.size - END_SIZE > 0xFFFF ? z.size - END_SIZE - 0xFFFF : 0;
  for (uint64_t pos = z.size - END_SIZE + 1; pos-- > lowest;) {
    if (Get32(z.data + pos) == END_SIGNATURE && pos + END_SIZE + Get16(z.data + pos + 20) <= z.size) {
      at = pos;
      return true;
    }
  }
  return false;
}

bool IsSplitArchive(ByteView z) {
  uint64_t end = 0, zip64End;
  if (!FindEndRecord(z, end) || Get16(z.data + end + 4) == 0) return false;
  // A ZIP64 archive on one disk may leave its disk numbers to its ZIP64 end record.
  return Get16(z.data + end + 4) != 0xFFFF || !FindZip64EndRecord(z, end, zip64End) ||
         Get32(z.data + zip64End + 16) != 0;
}

bool JoinSplitArchive(const std::string &path, Bytes &z, std::string &error) {
  if (!IsSplitArchive(ViewOf(z))) return true;
  uint64_t end = 0, zip64End;
  FindEndRecord(ViewOf(z), end);
  uint32_t last = Get16(&z[end + 4]);
  if (FindZip64EndRecord(ViewOf(z), end, zip64End) ? Get32(&z[zip64End + 16]) != 0 : last == 0xFFFF) {
    error = path + " is the last part of a split archive with ZIP64 records, which is not supported";
    return false;
  }
  // The last part of a set holds the end record and at least the end of the central
  // directory; where the directory starts on this part, it must lie before the record.
  const uint8_t *e = &z[end];
  uint32_t centralDisk = Get16(e + 6), here = Get16(e + 8), entries = Get16(e + 10), centralStart = Get32(e + 16);
  bool sound = centralDisk <= last && here <= entries &&
               (centralDisk < last || (uint64_t(centralStart) + Get32(e + 12) <= end &&
                                       (entries == 0 || Get32(&z[centralStart]) == CENTRAL_SIGNATURE)));
  if (!sound) {
    error = path + " is not a ZIP archive (it has no sound end of central directory record)";
    return false;
  }
  size_t dot = path.rfind('.'), slash = LastSeparator(path);
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot)
                                                                                              : path;
  PathFacts first;
  if (!ReadFacts(base + ".z01", first)) {
    error = path + " looks like the last part of a split archive, but " + base + ".z01 is missing";
    return false;
  }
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
  uint8_t *joinedEnd = &joined[end];
  uint64_t at = starts[centralDisk] + Get32(joinedEnd + 16);
  if (at > end) {
    error = path + " is damaged: its central directory does not lie where the end record says";
    return false;
  }
  Put32(joinedEnd + 16, uint32_t(at));
  Put16(joinedEnd + 4, 0);
  Put16(joinedEnd + 6, 0);
  Put16(joinedEnd + 8, entries);
  for (uint64_t i = 0; i < entries; i++) {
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

bool ReadZipDirectory(ByteView z, const std::string &name, std::vector<ZipEntryHeaders> &list,
                      std::string &comment, std::string &error, const MappedFile *mapping) {
  uint64_t end = 0;
  if (!FindEndRecord(z, end)) {
    error = name + " is not a ZIP archive (no end of central directory record)";
    return false;
  }
  const uint8_t *e = z.data + end;
  uint64_t entries = Get16(e + 10);
  uint64_t centralSize = Get32(e + 12);
  uint64_t centralOffset = Get32(e + 16);
  uint64_t zip64End;
  if (FindZip64EndRecord(z, end, zip64End)) {
    // The ZIP64 end record holds the values, the directory ends where it starts.
    const uint8_t *r = z.data + zip64End;
    if (Get32(r + 16) != 0 || Get32(r + 20) != 0 || Get64(r + 24) != Get64(r + 32)) {
      error = name + " is part of a multi-disk (split or spanned) archive, which is not supported";
      return false;
    }
    entries = Get64(r + 32);
    centralSize = Get64(r + 40);
    centralOffset = Get64(r + 48);
    if (entries > 0xFFFFFFFE) {
      error = name + " holds " + std::to_string(entries) + " entries, more than the 4294967294 a self-extractor can count";
      return false;
    }
    end = zip64End;
  } else if (entries == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF ||
             Get16(e + 4) == 0xFFFF || Get16(e + 6) == 0xFFFF || Get16(e + 8) == 0xFFFF) {
    error = name + " is damaged: its end of central directory record leaves values to a ZIP64 record that "
                   "is not there";
    return false;
  } else if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != entries) {
    error = name + " is part of a multi-disk (split or spanned) archive, which is not supported";
    return false;
  }
  // A prefix in front of the archive (offsets not counting it) shifts every record by
  // the same amount; the archive is rebuilt anyway, so it is simply allowed for.
  if (centralSize > end || end - centralSize < centralOffset) {
    error = name + " is damaged: its central directory does not lie where the end record says";
    return false;
  }
  uint64_t centralStart = end - centralSize;
  uint64_t shift = centralStart - centralOffset;

  uint64_t at = centralStart;
  RecordRun run = {mapping, 0, 0};
  list.clear();
  for (uint32_t i = 0; i < entries; i++) {
    if (at + CENTRAL_SIZE > end || Get32(z.data + at) != CENTRAL_SIGNATURE) {
      error = name + " is damaged: bad central directory record " + std::to_string(i + 1);
      return false;
    }
    const uint8_t *c = z.data + at;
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
    f.flags = Get16(c + 8);
    f.method = Get16(c + 10);
    f.dosTime = Get16(c + 12);
    f.dosDate = Get16(c + 14);
    f.crc = Get32(c + 16);
    f.compressedSize = Get32(c + 20);
    f.size = Get32(c + 24);
    f.internalAttributes = Get16(c + 36);
    f.externalAttributes = Get32(c + 38);
    uint64_t localOffset = Get32(c + 42);
    uint32_t disk = Get16(c + 34);
    std::string zip64Fault = Zip64CentralValues(h.centralExtra, extraLength, f, localOffset, disk);
    if (!zip64Fault.empty()) {
      error = shown + ": " + zip64Fault;
      return false;
    }
    if (disk != 0) {
      error = shown + " lies on another disk: multi-disk archives are not supported";
      return false;
    }
    if (nameLength == 0) {
      error = name + ": central directory record " + std::to_string(i + 1) + " has an empty name";
      return false;
    }
    if (f.method != 0 && f.method != 8 && f.method != AES_METHOD) {
      error = shown + " uses compression method " + std::to_string(f.method) +
              "; only stored (0) and deflated (8) entries, AES-encrypted (99) or not, can be extracted";
      return false;
    }
    if (f.flags & 0x2040) {
      error = shown + " uses strong encryption, which cannot be extracted";
      return false;
    }

    uint64_t local = localOffset + shift;
    if (local + LOCAL_SIZE > centralStart || Get32(z.data + local) != LOCAL_SIGNATURE) {
      error = shown + " is damaged: no local header at offset " + std::to_string(localOffset);
      return false;
    }
    const uint8_t *l = z.data + local;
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
    lf.flags = Get16(l + 6);
    lf.method = Get16(l + 8);
    lf.dosTime = Get16(l + 10);
    lf.dosDate = Get16(l + 12);
    lf.crc = Get32(l + 14);
    lf.compressedSize = Get32(l + 18);
    lf.size = Get32(l + 22);
    if (lf.compressedSize == 0xFFFFFFFF || lf.size == 0xFFFFFFFF)
      Zip64LocalSizes(h.localExtra, localExtraLength, lf);
    h.recordStart = local;
    h.recordEnd = h.dataStart + f.compressedSize;
    if (lf.flags & 0x0008) {
      // Its sizes take 8 bytes each when the local header has a ZIP64 block. A CRC that
      // happens to equal the signature is read both ways: the form that agrees is meant.
      size_t blockLength, length = 0, bareLength = 0;
      bool wide = FindBlock(h.localExtra, localExtraLength, ZIP64_EXTRA_TAG, blockLength) != nullptr;
      if (h.recordEnd + 4 <= centralStart && Get32(z.data + h.recordEnd) == DESCRIPTOR_SIGNATURE)
        length = ReadDescriptor(z, h.recordEnd, centralStart, wide, true, h.descriptor);
      DataDescriptor bare;
      if (!length || !DescriptorAgrees(h.descriptor, f))
        bareLength = ReadDescriptor(z, h.recordEnd, centralStart, wide, false, bare);
      if (bareLength && (!length || DescriptorAgrees(bare, f))) {
        h.descriptor = bare;
        length = bareLength;
      }
      if (!length) {
        error = shown + " is damaged: its data descriptor runs past the start of the central directory";
        return false;
      }
      h.recordEnd += length;
    }
    DoneWith(run, h.recordStart, h.recordEnd);
    list.push_back(h);
    at += CENTRAL_SIZE + nameLength + extraLength + commentLength;
  }
  if (at != end) {
    error = name + " is damaged: its central directory's size does not match its records";
    return false;
  }
  // Entries whose records share bytes (one entry's data holding another's local header, as
  // in archives made to unpack to far more than they hold, or two records naming one local
  // header) would be read differently by every tool.
  std::vector<const ZipEntryHeaders *> order;
  for (const ZipEntryHeaders &h : list) order.push_back(&h);
  std::stable_sort(order.begin(), order.end(), [](const ZipEntryHeaders *a, const ZipEntryHeaders *b) {
    return a->recordStart < b->recordStart;
  });
  for (size_t i = 1; i < order.size(); i++) {
    const ZipEntryHeaders &before = *order[i - 1], &after = *order[i];
    if (after.recordStart < before.recordEnd) {
      std::string first = "\"" + Printable(before.centralName) + "\"";
      std::string second = "\"" + Printable(after.centralName) + "\"";
      error = "entries " + first + " and " + second + " of " + name + " overlap: " + second + " starts at byte " +
              std::to_string(after.recordStart) + ", inside " + first + ", whose local header and data take bytes " +
              std::to_string(before.recordStart) + " to " + std::to_string(before.recordEnd - 1);
      return false;
    }
  }
  comment.assign(reinterpret_cast<const char *>(e + END_SIZE), Get16(e + 20));
  return true;
}

namespace {

const uint16_t DOS_FIRST_DAY = 0x0021;  // 1980-01-01, the first day a DOS date can hold

// "2025-03-11 13:33:52" from a DOS date and time as they are stored, impossible values
// shown as they stand.
std::string DosStamp(uint16_t date, uint16_t time) {
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u,
           unsigned(time >> 11), (time >> 5) & 63u, (time & 31u) * 2);
  return text + (" (" + Hex(date, 4) + " " + Hex(time, 4) + ")");
}

// What is impossible in a DOS date and time, "" when nothing. A date of 0, which some
// writers store for "no date", is written as 1980-01-01 instead, the day the
// self-extractor has always given such a file.
std::string DosStampFault(uint16_t date, uint16_t time) {
  static const uint8_t DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  bool dateSound = date == 0 || (month >= 1 && month <= 12 && day >= 1 &&
                                 day <= unsigned(DAYS[month - 1] - (month == 2 && !leap ? 1 : 0)));
  bool timeSound = (time >> 11) <= 23 && ((time >> 5) & 63) <= 59 && (time & 31) <= 29;
  if (dateSound && timeSound) return std::string();
  return "its date and time " + DosStamp(date, time) + " name no real moment";
}

}  // namespace

std::string EntryHeaderFault(const ZipEntryHeaders &h) {
  const ZipEntryFields &l = h.local, &c = h.central;
  auto disagree = [](const std::string &what, const std::string &local, const std::string &central) {
    return "its local header and its central record disagree on the " + what + ": " + local +
           " in the local header, " + central + " in the central record";
  };
  std::string extraFault = ExtraFault(h.localExtra, h.localExtraLength);
  if (!extraFault.empty()) return "its local header's extra field is not a list of blocks: " + extraFault;
  extraFault = ExtraFault(h.centralExtra, h.centralExtraLength);
  if (!extraFault.empty()) return "its central record's extra field is not a list of blocks: " + extraFault;
  if (h.localName != h.centralName)
    return disagree("name", "\"" + Printable(h.localName) + "\"", "\"" + Printable(h.centralName) + "\"") +
           " (ZIP tools would show the one and the self-extractor write the other)";
  if (l.flags != c.flags)
    return disagree("general purpose flags", Hex(l.flags, 4), Hex(c.flags, 4)) +
           ((l.flags ^ c.flags) & 1 ? " (encrypted in one of them only)" : "");
  if (l.method != c.method) return disagree("compression method", std::to_string(l.method), std::to_string(c.method));
  if (l.dosDate != c.dosDate || l.dosTime != c.dosTime)
    return disagree("date and time", DosStamp(l.dosDate, l.dosTime), DosStamp(c.dosDate, c.dosTime));
  std::string stampFault = DosStampFault(c.dosDate, c.dosTime);
  if (!stampFault.empty()) return stampFault;
  // With a data descriptor the local header may leave CRC and sizes to it, and the
  // descriptor must state them as the central record does.
  if (l.flags & 0x0008) {
    const DataDescriptor &d = h.descriptor;
    auto differ = [](const std::string &what, const std::string &stated, const std::string &central) {
      return "its data descriptor and its central record disagree on the " + what + ": " + stated +
             " in the data descriptor, " + central + " in the central record";
    };
    if (d.crc != c.crc) return differ("CRC", Hex(d.crc, 8), Hex(c.crc, 8));
    if (d.compressedSize != c.compressedSize)
      return differ("compressed size", std::to_string(d.compressedSize), std::to_string(c.compressedSize));
    if (d.size != c.size) return differ("size", std::to_string(d.size), std::to_string(c.size));
  } else {
    if (l.crc != c.crc) return disagree("CRC", Hex(l.crc, 8), Hex(c.crc, 8));
    if (l.compressedSize != c.compressedSize)
      return disagree("compressed size", std::to_string(l.compressedSize), std::to_string(c.compressedSize));
    if (l.size != c.size) return disagree("size", std::to_string(l.size), std::to_string(c.size));
  }
  // What the sizes of the central record allow, whatever the data holds.
  if (c.method == AES_METHOD) return AesEntryFault(h);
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

bool CopyZipArchive(ByteView z, const std::string &name, ZipWriter &zip, uint64_t &endRecordOffset,
                    std::string &error, const MappedFile *mapping) {
  std::vector<ZipEntryHeaders> list;
  std::string comment;
  if (!ReadZipDirectory(z, name, list, comment, error, mapping)) return false;
  RecordRun run = {mapping, 0, 0};
  std::vector<EntryName> names;
  for (const ZipEntryHeaders &h : list) {
    std::string fault = EntryHeaderFault(h);
    if (!fault.empty()) {
      error = "entry \"" + Printable(h.localName) + "\" of " + name + ": " + fault;
      return false;
    }
    // The stub takes flags, method and time (the password check byte) from the local
    // header; CRC and sizes come from the central record. A folder marked only by its
    // attributes gets the final "/" by which the self-extractor knows a folder.
    bool folder = FolderByAttributes(h);
    std::string localName = h.localName + (folder ? "/" : ""), centralName = h.centralName + (folder ? "/" : "");
    Bytes localExtra = CopiedExtra(h.localExtra, h.localExtraLength, h.localName, folder);
    names.push_back({localName, h.local.flags, std::string(localExtra.begin(), localExtra.end())});
    Bytes centralExtra = CopiedExtra(h.centralExtra, h.centralExtraLength, h.centralName, folder);
    ZipEntryFields local = h.local, central = h.central;
    if (!central.dosDate) local.dosDate = central.dosDate = DOS_FIRST_DAY;
    OpenEntry entry;
    if (!OpenZipEntry(zip, local, central, localName, localExtra, entry, error)) return false;
    CopyData(zip, z, h.dataStart, central.compressedSize, run);
    if (!CloseZipEntry(zip, entry, local, central, localName, centralName, localExtra, centralExtra, h.comment,
                       error))
      return false;
    DoneWith(run, h.recordStart, h.recordEnd);
  }
  // The self-extractor goes by the local header's name.
  if (!CheckEntryNames(names, zip.nameRules, error)) return false;
  // The last central record may end in the signature of a ZIP64 locator, where a locator
  // would lie. That is no locator here, but followed by disk numbers other than 0 it makes
  // ZIP tools (Info-ZIP unzip, Python's zipfile) look for ZIP64 records and fail.
  const Bytes &c = zip.central;
  const uint8_t *tail = c.size() >= ZIP64_LOCATOR_SIZE ? &c[c.size() - ZIP64_LOCATOR_SIZE] : nullptr;
  if (tail && Get32(tail) == ZIP64_LOCATOR_SIGNATURE && (Get32(tail + 4) != 0 || Get32(tail + 16) != 0)) {
    error = "entry \"" + Printable(list.back().centralName) + "\" of " + name +
            ": its central record ends in bytes that ZIP tools take for a ZIP64 end of central directory locator, "
            "so they could not read the self-extractor";
    return false;
  }
  return FinishZip(zip, comment, endRecordOffset, error);
}

bool CopyArchiveSource(const std::string &path, ZipWriter &zip, uint64_t &endRecordOffset, std::string &error) {
  // A pipe (as a shell's process substitution gives) cannot be mapped: it is read whole.
  PathFacts facts;
  if (ReadFacts(path, facts) && facts.isFile) {
    MappedFile m;
    if (!MapFile(path, m, error)) return false;
    if (!IsSplitArchive(ViewOf(m))) {
      bool copied = CopyZipArchive(ViewOf(m), path, zip, endRecordOffset, error, &m);
      UnmapFile(m);
      return copied;
    }
    UnmapFile(m);
  }
  // Split sets are rare: their parts are joined in memory.
  Bytes whole;
  return ReadWholeFile(path, whole, error) && JoinSplitArchive(path, whole, error) &&
         CopyZipArchive(ViewOf(whole), path, zip, endRecordOffset, error);
}
