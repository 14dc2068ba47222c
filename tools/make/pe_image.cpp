/*
 * Reads a stub executable and checks that it is a PE32 or PE32+ image the builder can extend: not
 * signed, with sane alignments, a zeroed slot after its section table, and exactly one header
 * marker inside a section. LoadStub records the offsets that AddPayloadSection later uses to write
 * the new section header and to grow SizeOfImage in the output's head. PeChecksum computes the
 * optional header's CheckSum over a file whose tail may be summed apart from memory, through
 * FileTail.
 */
#include "pe_image.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform.h"
#include "stub/sfx_header.h"

namespace {

const uint32_t SECTION_HEADER_SIZE = 40;
const PeLayout LAYOUTS[] = {
    {0x014C, PE32_MAGIC, PE_HEADERS_SIZE, 116, 152, "PE32, i386"},
    {0x8664, PE32_PLUS_MAGIC, PE_PLUS_HEADERS_SIZE, 132, 168, "PE32+, x86-64"},
};
const uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
const char PAYLOAD_SECTION[8] = {'_', 'b', 'r', 'i', 'v', 'e', 'l', '_'};
const uint32_t PAYLOAD_CHARACTERISTICS = 0xE2000040;  // initialised data, discardable, RWX

// Zero is excluded, and v & (v - 1) clears the lowest set bit: 512 gives 0 and passes, while 768
// gives 256 and fails.
bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

bool ReadWholeFile(const std::string &path, Bytes &data, std::string &error) {
  FILE *f = OpenForReading(path);
  if (!f) {
    error = "cannot read " + path + ": " + ErrorText(errno);
    return false;
  }
  data.clear();
  // The file is read in 64 KB blocks until fread returns 0; ferror then tells a read error from
  // the end of the file.
  uint8_t block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
  bool failed = ferror(f) != 0;
  // errno is saved before fclose, which may change it.
  int reason = errno;
  fclose(f);
  if (failed) {
    error = "cannot read " + path + ": " + ErrorText(reason);
    return false;
  }
  return true;
}

bool LoadStub(const std::string &path, StubImage &stub, std::string &error) {
  if (!ReadWholeFile(path, stub.bytes, error)) {
    error = "stub: " + error;
    return false;
  }
  const Bytes &b = stub.bytes;
  const std::string what = "stub " + path;
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') {
    error = what + " is not a Windows executable";
    return false;
  }
  uint32_t pe = Get32(&b[PE_HEADER_POINTER]);
  // The PE32-sized headers must fit before any of their fields is read; each layout's own size is
  // checked again in the loop below.
  if (pe < 64 || pe % 4 != 0 || uint64_t(pe) + PE_HEADERS_SIZE > b.size() || Get32(&b[pe]) != PE_SIGNATURE) {
    error = what + " is not a PE executable";
    return false;
  }
  const uint8_t *h = &b[pe];
  stub.layout = nullptr;
  for (const PeLayout &l : LAYOUTS) {
    // The optional-header size field counts the optional header alone, so it must equal
    // headersSize minus the 4-byte signature and the 20-byte file header.
    if (Get16(h + PE_MACHINE) == l.machine && Get16(h + PE_OPTIONAL_MAGIC) == l.magic &&
        Get16(h + PE_OPTIONAL_SIZE) == l.headersSize - 24 && uint64_t(pe) + l.headersSize <= b.size())
      stub.layout = &l;
  }
  if (!stub.layout) {
    error = what + " is not a Windows executable of a kind Brivel makes (PE32 i386 or PE32+ x86-64)";
    return false;
  }
  const PeLayout &layout = *stub.layout;
  // The certificate table exists only when more than 4 directories are listed. The second word of
  // its entry is the size, which is non-zero when the file is signed.
  if (Get32(h + layout.directoryCount) > 4 && Get32(h + layout.securityDirectory + 4) != 0) {
    error = what + " carries a digital signature, which the payload would break; sign the finished file instead";
    return false;
  }
  stub.peOffset = pe;
  stub.fileAlignment = Get32(h + PE_FILE_ALIGNMENT);
  stub.sectionAlignment = Get32(h + PE_SECTION_ALIGNMENT);
  stub.entryPoint = Get32(h + PE_ENTRY_POINT);
  // File alignment must be a power of two from 512 to 64 KB, and section alignment a power of two
  // at least as large.
  if (!PowerOfTwo(stub.fileAlignment) || stub.fileAlignment < 512 || stub.fileAlignment > 65536 ||
      !PowerOfTwo(stub.sectionAlignment) || stub.sectionAlignment < stub.fileAlignment) {
    error = what + " has a damaged optional header (file or section alignment)";
    return false;
  }

  stub.sectionCount = Get16(h + PE_SECTION_COUNT);
  uint64_t table = uint64_t(pe) + layout.headersSize;
  // Both values are 64-bit, so a large section count cannot wrap past the bound check.
  uint64_t tableEnd = table + uint64_t(stub.sectionCount) * SECTION_HEADER_SIZE;
  if (tableEnd > b.size()) {
    error = what + " has a damaged section table";
    return false;
  }
  uint64_t headersEnd = Get32(h + PE_SIZE_OF_HEADERS);
  uint64_t imageEnd = 0;
  for (uint32_t i = 0; i < stub.sectionCount; i++) {
    const uint8_t *s = &b[table + i * SECTION_HEADER_SIZE];
    if (memcmp(s, PAYLOAD_SECTION, 8) == 0) {
      error = what + " already has a payload section; it is a finished self-extractor, not a stub";
      return false;
    }
    uint32_t virtualSize = Get32(s + 8), rawSize = Get32(s + 16), rawPointer = Get32(s + 20);
    // A section ends in memory at its address plus VirtualSize, or plus SizeOfRawData when
    // VirtualSize is 0; imageEnd keeps the largest end.
    uint64_t end = uint64_t(Get32(s + 12)) + (virtualSize ? virtualSize : rawSize);
    if (end > imageEnd) imageEnd = end;
    // headersEnd shrinks to the first section data in the file, since a header written there would
    // overwrite it. The check below then needs 40 bytes free before that point and also caps the
    // section count.
    if (rawSize && rawPointer < headersEnd) headersEnd = rawPointer;
  }
  // The new section header goes right after the last one, in space that must be free.
  if (tableEnd + SECTION_HEADER_SIZE > headersEnd || stub.sectionCount >= 96) {
    error = what + " has no room for another section header";
    return false;
  }
  // Every byte of the slot must be zero; any other value means the header padding holds data.
  for (uint32_t i = 0; i < SECTION_HEADER_SIZE; i++) {
    if (b[tableEnd + i] != 0) {
      error = what + " has no room for another section header (the space after its section table is in use)";
      return false;
    }
  }
  stub.newSectionHeader = uint32_t(tableEnd);
  if (imageEnd > 0xFFFFFFFFu) {
    error = what + " has a damaged section table";
    return false;
  }
  stub.imageEnd = uint32_t(imageEnd);

  static const uint8_t marker[8] = SFX_MARKER_BYTES;
  int found = 0;
  // The scan goes on past the first hit so that a second occurrence is counted; headerOffset keeps
  // the first one.
  for (size_t at = 0; at + sizeof marker <= b.size(); at++) {
    if (b[at] == marker[0] && memcmp(&b[at], marker, sizeof marker) == 0) {
      if (found++ == 0) stub.headerOffset = uint32_t(at);
    }
  }
  if (found == 0) {
    error = what + " holds no Brivel header (its marker was not found)";
    return false;
  }
  if (found > 1) {
    error = what + " holds the Brivel header marker " + std::to_string(found) + " times; it must occur once";
    return false;
  }
  // The header must be part of a section, so that the running stub sees what is written.
  bool inSection = false;
  for (uint32_t i = 0; i < stub.sectionCount; i++) {
    const uint8_t *s = &b[table + i * SECTION_HEADER_SIZE];
    // The whole SfxHeader, not only its marker, must lie within one section's raw data, from
    // PointerToRawData to PointerToRawData + SizeOfRawData.
    uint64_t start = Get32(s + 20), size = Get32(s + 16);
    if (stub.headerOffset >= start && uint64_t(stub.headerOffset) + sizeof(SfxHeader) <= start + size)
      inSection = true;
  }
  if (!inSection) {
    error = what + " holds its Brivel header outside its sections";
    return false;
  }
  return true;
}

bool AddPayloadSection(const StubImage &stub, Bytes &head, uint32_t payloadOffset, uint64_t rawSize,
                       uint64_t virtualSize, std::string &error) {
  // Rounding up, imageEnd 0x5123 with section alignment 0x1000 places the payload at 0x6000, and a
  // virtualSize of 0x2500 then makes SizeOfImage 0x9000.
  uint64_t virtualAddress = AlignUp(stub.imageEnd, stub.sectionAlignment);
  uint64_t sizeOfImage = AlignUp(virtualAddress + virtualSize, stub.sectionAlignment);
  // Images larger than 0x7FFFFFFF bytes are refused here, and the message points to the overlay
  // layout instead.
  if (sizeOfImage > 0x7FFFFFFF) {
    error = "the payload (" + std::to_string(virtualSize) + " bytes) is too large to be mapped as a section of the "
            "image; --layout overlay puts it after the image";
    return false;
  }
  uint8_t *s = &head[stub.newSectionHeader];
  memset(s, 0, SECTION_HEADER_SIZE);
  memcpy(s, PAYLOAD_SECTION, 8);
  // The section header fields sit at 8 VirtualSize, 12 VirtualAddress, 16 SizeOfRawData, 20
  // PointerToRawData and 36 Characteristics; the memset leaves the rest zero.
  Put32(s + 8, uint32_t(virtualSize));
  Put32(s + 12, uint32_t(virtualAddress));
  Put32(s + 16, uint32_t(rawSize));
  Put32(s + 20, payloadOffset);
  Put32(s + 36, PAYLOAD_CHARACTERISTICS);
  uint8_t *h = &head[stub.peOffset];
  Put16(h + PE_SECTION_COUNT, stub.sectionCount + 1);
  Put32(h + PE_SIZE_OF_IMAGE, uint32_t(sizeOfImage));
  return true;
}

uint32_t AddChecksumWords(uint32_t sum, const uint8_t *data, size_t size) {
  uint64_t total = sum;
  size_t at = 0;
  // Byte pairs form little-endian words, so 0x34 0x12 adds 0x1234; an odd last byte is added as a
  // word of its own.
  for (; at + 1 < size; at += 2) total += uint32_t(data[at] | data[at + 1] << 8);
  if (at < size) total += data[at];
  while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
  // The carries were folded back in above: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, and then 0x0001.
  return uint32_t(total);
}

uint32_t PeChecksum(const Bytes &file, uint32_t peOffset, const FileTail &tail) {
  size_t field = size_t(peOffset) + PE_CHECKSUM;
  // Only bytes before tail.start are in memory. The sum skips the 4-byte CheckSum field by adding
  // the part before it and the part after it.
  size_t end = size_t(tail.start < file.size() ? tail.start : file.size());
  uint32_t sum = AddChecksumWords(0, file.data(), field);
  sum = AddChecksumWords(sum, file.data() + field + 4, end - field - 4);
  uint64_t total = uint64_t(sum) + tail.sum;
  while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
  // The tail's sum is folded in first, and the file length is added afterwards without folding
  // again. With WholeFileInMemory the tail adds 0 to the sum and the file's size as the length.
  return uint32_t(total + tail.length);
}
