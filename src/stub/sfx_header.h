// The configuration record the builder fills in inside the stub's data, and the
// options block that precedes the archive.
#pragma once
#include <stdint.h>

#pragma pack(push, 1)
struct SfxHeader {
  uint8_t marker[8];         // "KVT" 01 "sfx" 02: lets the builder and the CRC check find the file's copy
  uint32_t crc;              // CRC-32 of the covered part, crc field read as 0; 0 = no check
  uint32_t coveredLength;    // end of the options block = start of the archive
  uint32_t optionsOffset;    // 0 = no options block
  uint32_t endRecordOffset;  // offset of the end of central directory record; 0 = not checked
  uint32_t totalSize;        // sum of all entries' uncompressed sizes
  uint32_t flags;            // SFXF_ bits
  uint32_t extensions;       // SFXX_ bits; 0 in a file made before there were any
  uint32_t endRecordHigh;    // with SFXX_LARGE: the end record's offset above 4 GiB, else 0
  uint16_t reserved40;
  uint16_t completeWord;     // 0xFFFF once the builder has finished the file
  uint32_t reserved44;       // 8 in a finished file
  uint32_t totalSizeHigh;    // with SFXX_LARGE: the entries' total above 4 GiB, else 0
  uint16_t reserved52;
  uint32_t entryPoint;       // AddressOfEntryPoint as the builder recorded it
  uint16_t reserved58;
};
#pragma pack(pop)
// The builder writes the fields at these byte offsets of the file's copy: the record must
// have exactly this layout in both the 32-bit and the 64-bit stub.
static_assert(sizeof(SfxHeader) == 60, "SfxHeader is 60 packed bytes");
static_assert(__builtin_offsetof(SfxHeader, crc) == 8 && __builtin_offsetof(SfxHeader, coveredLength) == 12 &&
                  __builtin_offsetof(SfxHeader, optionsOffset) == 16 &&
                  __builtin_offsetof(SfxHeader, endRecordOffset) == 20 &&
                  __builtin_offsetof(SfxHeader, totalSize) == 24 && __builtin_offsetof(SfxHeader, flags) == 28 &&
                  __builtin_offsetof(SfxHeader, extensions) == 32 &&
                  __builtin_offsetof(SfxHeader, completeWord) == 42 &&
                  __builtin_offsetof(SfxHeader, reserved44) == 44 && __builtin_offsetof(SfxHeader, entryPoint) == 54,
              "SfxHeader fields lie at their file offsets");

enum : uint32_t {
  SFXF_OVERWRITE = 0x00000002,
  SFXF_TITLE = 0x00000010,
  SFXF_ENCRYPTED = 0x00000100,
  SFXF_AUTO = 0x00000200,
  SFXF_CRC_SKIPS_HEADERS = 0x00000800,
  SFXF_SPANNED = 0x00001000,
  SFXF_SPAN_EXE = 0x00008000,
  SFXF_CAPTION = 0x00040000,
  SFXF_STARTUP_ASK = 0x00080000,
  SFXF_STARTUP_OKCANCEL = 0x00100000,
};

// Extension bits, each telling an older stub nothing it needs: it never reads the field.
enum : uint32_t {
  SFXX_UTF8_TEXTS = 0x00000001,  // the options block's texts are UTF-8, not ANSI
  SFXX_RUN = 0x00000002,         // the options block ends with a program to run and its arguments
  SFXX_TEMP = 0x00000004,        // with SFXX_RUN: unzip into a private temporary folder, removed after
  SFXX_ADMIN = 0x00000008,       // the manifest asks for administrator rights (shown by -l; with
                                 // SFXX_RUN the folder must be private or a full path)
  SFXX_LARGE = 0x00000010,       // endRecordHigh and totalSizeHigh hold the values' upper halves
  SFXX_WAIT_TREE = 0x00000020,   // with SFXX_RUN: wait until every process the program started has
                                 // ended too, not for the program alone
  SFXX_NO_ZONE = 0x00000040,     // the self-extractor's own zone (of a download) is not given
                                 // to the files it writes
};

// The marker's bytes, for tools that look for the header in a file.
#define SFX_MARKER_BYTES {'K', 'V', 'T', 0x01, 's', 'f', 'x', 0x02}

// Limits of the options block and its strings (bytes, without the NUL).
enum {
  OPTIONS_LIMIT = 1256,
  FOLDER_LIMIT = 260,
  STARTUP_MESSAGE_LIMIT = 513,
  TITLE_LIMIT = 64,
  INFO_LIMIT = 511,
  // With SFXX_RUN two more strings follow the five texts, always in UTF-8: the program,
  // an archive entry's path with "\\" separators, and the arguments stored for it.
  RUN_PROGRAM_LIMIT = 259,
  RUN_ARGUMENTS_LIMIT = 511,
  OPTIONS_BLOCK_LIMIT = OPTIONS_LIMIT + RUN_PROGRAM_LIMIT + 1 + RUN_ARGUMENTS_LIMIT + 1,
};

// Offsets within the PE file that the checks and the builder share.
enum {
  PE_HEADER_POINTER = 0x3C,    // e_lfanew in the DOS header
  PE_HEADERS_SIZE = 248,       // signature + file header + PE32 optional header
  PE_PLUS_HEADERS_SIZE = 264,  // the same with the PE32+ optional header of an x86-64 image
  PE_OPTIONAL_MAGIC = 24,      // the optional header's magic within those headers
  PE_ENTRY_POINT = 40,         // AddressOfEntryPoint within those headers
};
enum { PE32_MAGIC = 0x010B, PE32_PLUS_MAGIC = 0x020B };

// Length of the headers in front of the section table, from the optional header's magic:
// the 64-bit stub's optional header is 16 bytes longer.
inline uint32_t PeHeadersSize(uint16_t magic) {
  return magic == PE32_PLUS_MAGIC ? PE_PLUS_HEADERS_SIZE : PE_HEADERS_SIZE;
}
