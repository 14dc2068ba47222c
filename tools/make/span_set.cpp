#include "span_set.h"

#include <stdlib.h>

#include "aes_entry.h"
#include "unzip/aes.h"

namespace {

const uint32_t LOCAL_SIGNATURE = 0x04034B50;
const uint32_t CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t END_SIGNATURE = 0x06054B50;
const uint8_t SPANNING_SIGNATURE[4] = {'P', 'K', 7, 8};
const size_t LOCAL_SIZE = 30, CENTRAL_SIZE = 46, END_SIZE = 22, DESCRIPTOR_SIZE = 16, ENCRYPTION_HEADER = 12;

// A piece of the stream that a disk may (splittable) or may not end inside of.
struct Unit {
  uint64_t start, end;
  bool splittable;
  std::string what;
};

// The records of the stream (spanning signature, then the archive as the builder wrote
// it) and where the central records and the end record lie.
bool StreamUnits(const Bytes &s, std::vector<Unit> &units, std::vector<uint64_t> &centrals, uint64_t &end,
                 std::string &error) {
  units.push_back({0, 4, false, "the spanning signature"});
  uint64_t at = 4;
  while (at + 4 <= s.size() && Get32(&s[at]) == LOCAL_SIGNATURE) {
    const uint8_t *l = &s[at];
    uint16_t flags = Get16(l + 6);
    uint64_t data = at + LOCAL_SIZE + Get16(l + 26) + Get16(l + 28);
    uint64_t dataEnd = data + Get32(l + 18);
    std::string name(reinterpret_cast<const char *>(l + LOCAL_SIZE), Get16(l + 26));
    // An encryption header is read whole from one disk: the traditional 12 bytes, or an
    // AES entry's salt and verifier.
    uint32_t header = Get16(l + 8) == AES_METHOD ? AesHeaderSize(l + LOCAL_SIZE + Get16(l + 26), Get16(l + 28))
                                                 : ENCRYPTION_HEADER;
    uint64_t fixed = data + ((flags & 1) ? header : 0);
    units.push_back({at, fixed, false, "the local header of " + name});
    if (dataEnd > fixed) units.push_back({fixed, dataEnd, true, ""});
    at = dataEnd;
    if (flags & 8) {
      units.push_back({at, at + DESCRIPTOR_SIZE, false, "the data descriptor of " + name});
      at += DESCRIPTOR_SIZE;
    }
  }
  while (at + 4 <= s.size() && Get32(&s[at]) == CENTRAL_SIGNATURE) {
    const uint8_t *c = &s[at];
    uint64_t next = at + CENTRAL_SIZE + Get16(c + 28) + Get16(c + 30) + Get16(c + 32);
    centrals.push_back(at);
    units.push_back({at, next, false, "a central directory record"});
    at = next;
  }
  if (at + END_SIZE > s.size() || Get32(&s[at]) != END_SIGNATURE) {
    error = "internal error: the archive does not end in its end record";
    return false;
  }
  end = at;
  units.push_back({at, at + END_SIZE + Get16(&s[at + 20]), false, "the end record"});
  return true;
}

}  // namespace

bool ParseSpanSize(const std::string &text, uint64_t &size, std::string &error) {
  char *rest = nullptr;
  unsigned long long value = text.empty() || text[0] < '0' || text[0] > '9' ? 0 : strtoull(text.c_str(), &rest, 10);
  std::string unit = rest ? rest : "";
  uint64_t factor = unit == "" ? 1 : unit == "K" || unit == "k" ? 1024 : unit == "M" || unit == "m" ? 1024 * 1024 : 0;
  if (!rest || factor == 0 || value == 0 || value > (0xFFFFFFFFull / factor)) {
    error = "--span-size takes a size in bytes, with K or M for KiB or MiB (such as 1440K), below 4 GiB; not \"" +
            text + "\"";
    return false;
  }
  size = value * factor;
  return true;
}

bool SplitIntoDisks(const Bytes &file, uint32_t optionsOffset, uint32_t coveredLength, uint32_t alignment,
                    uint64_t spanSize, bool exeDisks, DiskSet &set, std::string &error) {
  Bytes s(SPANNING_SIGNATURE, SPANNING_SIGNATURE + 4);
  s.insert(s.end(), file.begin() + coveredLength, file.end());
  std::vector<Unit> units;
  std::vector<uint64_t> centrals;
  uint64_t endRecord = 0;
  if (!StreamUnits(s, units, centrals, endRecord, error)) return false;

  // Disk 1 holds the self-extractor first. With .EXE disks the archive's first part is in
  // it and the file ends on the file alignment (zeros between records pad it, which the
  // self-extractor passes over); with .ZIP disks the first part is a file of its own.
  uint64_t exeSize = AlignUp(coveredLength, alignment);
  uint64_t firstRoom;
  if (exeDisks ? (spanSize / alignment * alignment < coveredLength) : spanSize < exeSize + 4) {
    error = "a disk of " + std::to_string(spanSize) + " bytes cannot hold disk 1's self-extractor (" +
            std::to_string(exeDisks ? coveredLength : exeSize + 4) + " bytes with its options" +
            (exeDisks ? "" : " and the start of the archive") + "); give a larger --span-size";
    return false;
  }
  firstRoom = exeDisks ? spanSize / alignment * alignment - coveredLength : spanSize - exeSize;
  for (const Unit &u : units) {
    if (!u.splittable && u.end - u.start > spanSize) {
      error = u.what + " takes " + std::to_string(u.end - u.start) + " bytes, more than a disk of " +
              std::to_string(spanSize) + " bytes holds";
      return false;
    }
  }

  // Each disk takes as much as fits; a cut that would fall inside a record moves to its start.
  std::vector<uint64_t> starts;  // stream offset where each disk's part begins
  uint64_t at = 0;
  while (at < s.size()) {
    starts.push_back(at);
    uint64_t limit = at + (starts.size() == 1 ? firstRoom : spanSize);
    uint64_t cut = limit >= s.size() ? s.size() : limit;
    for (const Unit &u : units)
      if (!u.splittable && u.start < cut && cut < u.end) cut = u.start;
    if (cut == at && starts.size() > 1) {
      error = "internal error: a disk of the set would stay empty";
      return false;
    }
    at = cut;
  }
  if (starts.size() > 0xFFFE) {
    error = "the set would need more than 65534 disks; give a larger --span-size";
    return false;
  }
  starts.push_back(s.size());

  // Offsets count from the start of each disk's file: on disk 1 of an .EXE set that is
  // the self-extractor, in front of the stream.
  auto disk = [&](uint64_t p) {
    size_t d = 0;
    while (p >= starts[d + 1]) d++;
    return d;
  };
  auto within = [&](uint64_t p, size_t d) {
    return uint32_t(p - starts[d] + (d == 0 && exeDisks ? coveredLength : 0));
  };
  for (uint64_t c : centrals) {
    uint64_t local = 4 + Get32(&s[c + 42]) - coveredLength;
    size_t d = disk(local);
    Put16(&s[c + 34], uint32_t(d));
    Put32(&s[c + 42], within(local, d));
  }
  size_t endDisk = disk(endRecord);
  uint64_t centralStart = centrals.empty() ? endRecord : centrals[0];
  size_t centralDisk = disk(centralStart);
  uint32_t onEndDisk = 0;
  for (uint64_t c : centrals) onEndDisk += disk(c) == endDisk;
  Put16(&s[endRecord + 4], uint32_t(endDisk));
  Put16(&s[endRecord + 6], uint32_t(centralDisk));
  Put16(&s[endRecord + 8], onEndDisk);
  Put32(&s[endRecord + 16], within(centralStart, centralDisk));

  set.firstExe.assign(file.begin(), file.begin() + coveredLength);
  set.parts.clear();
  size_t firstPart = 0;
  if (exeDisks) {
    set.firstExe.insert(set.firstExe.end(), s.begin(), s.begin() + starts[1]);
    firstPart = 1;
  }
  set.firstPayload = uint32_t(set.firstExe.size() - optionsOffset);
  set.firstExe.resize(AlignUp(set.firstExe.size(), alignment), 0);
  for (size_t d = firstPart; d + 1 < starts.size(); d++)
    set.parts.emplace_back(s.begin() + starts[d], s.begin() + starts[d + 1]);
  return true;
}
