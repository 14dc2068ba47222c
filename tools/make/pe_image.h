// The stub as a Windows image (PE32 i386 or PE32+ x86-64): what the builder reads from its
// headers, the payload section it adds, and the PE checksum.
#pragma once
#include "bytes.h"

// Offsets from the PE signature (e_lfanew).
enum {
  PE_MACHINE = 4,
  PE_SECTION_COUNT = 6,
  PE_OPTIONAL_SIZE = 20,
  PE_SECTION_ALIGNMENT = 56,
  PE_FILE_ALIGNMENT = 60,
  PE_SIZE_OF_IMAGE = 80,
  PE_SIZE_OF_HEADERS = 84,
  PE_CHECKSUM = 88,
};

// Where the data directories lie differs between the two kinds of optional header.
struct PeLayout {
  uint16_t machine;
  uint16_t magic;
  uint32_t headersSize;        // signature, file header and optional header
  uint32_t directoryCount;     // NumberOfRvaAndSizes
  uint32_t securityDirectory;  // data directory 4: the certificate table
  const char *name;
};

struct StubImage {
  Bytes bytes;                // the stub file as read
  const PeLayout *layout;
  uint32_t peOffset;          // e_lfanew
  uint32_t sectionCount;
  uint32_t newSectionHeader;  // offset of the free slot after the section table
  uint32_t fileAlignment;
  uint32_t sectionAlignment;
  uint32_t imageEnd;          // end of the last section in memory, before alignment
  uint32_t entryPoint;        // AddressOfEntryPoint
  uint32_t headerOffset;      // offset of the SfxHeader (its marker) in the file
};

// Reads and checks the stub; false with a message naming path on any refusal.
bool LoadStub(const std::string &path, StubImage &stub, std::string &error);

// Adds the section "_brivel_" whose raw data, rawSize bytes padded to the file alignment,
// starts at payloadOffset; virtualSize is the payload without padding. Updates the
// section count and SizeOfImage in head, the file's part that holds the headers.
bool AddPayloadSection(const StubImage &stub, Bytes &head, uint32_t payloadOffset, uint64_t rawSize,
                       uint64_t virtualSize, std::string &error);

// The words of a file that are not in memory: from start (even) to its end, length bytes
// in all, they add up to sum.
struct FileTail {
  uint64_t start;
  uint32_t sum;
  uint64_t length;
};
inline FileTail WholeFileInMemory(const Bytes &file) { return {file.size(), 0, file.size()}; }

// Adds the little-endian 16-bit words of data (an odd last byte as a word of its own) to
// a one's complement sum folded to 16 bits.
uint32_t AddChecksumWords(uint32_t sum, const uint8_t *data, size_t size);
// The PE optional header's CheckSum: the 16-bit one's complement sum of the file's words,
// the CheckSum field itself left out, plus the file's length (modulo 2^32). file holds the
// bytes before tail.start.
uint32_t PeChecksum(const Bytes &file, uint32_t peOffset, const FileTail &tail);
