// ExtractContext: the one process-wide record holding the whole state of extraction.
#pragma once
#include <stdint.h>
#include "inflate/inflate.h"
#include "platform/os.h"

enum {
  STAGING_LIMIT = 2048,   // bytes per input block; output counts towards the progress,
                          // and is polled for a cancel, in whole blocks of this size
  // Most output bytes written at once; stored data is read so too. Natively a larger run
  // saves a write per 64 KiB of a large file.
#ifdef _WIN32
  OUTPUT_RUN = 65536,
#else
  OUTPUT_RUN = 1 << 20,
#endif
  BLOCK_SIZE = OUTPUT_RUN + 20,    // allocated size of staging
  INPUT_BLOCK_SIZE = 2068,         // allocated size of inBuffer
  WINDOW_SIZE = INFLATE_WINDOW,  // the inflater's sliding window
  WINDOW_BLOCK = 32776,   // allocated size of window
  MESSAGE_SIZE = 500,     // messageText
  // Paths and names are counted in UTF-16 units, as Windows counts them, and kept in
  // UTF-8, which takes at most three bytes per unit.
  PATH_UNITS = 264,       // the longest path with its NUL, in units
  PATH_SIZE = 3 * PATH_UNITS,  // entryName, currentFile, unzipFolder, selfPath, outputTemp
  WINDOWS_PATH_SIZE = 260,  // MAX_PATH: the longest path the file calls take, with its NUL
  NAME_LIMIT = 200,       // longest entry name accepted, in units (ANSI names: in bytes)
  NAME_BYTES = 3 * NAME_LIMIT,  // longest stored UTF-8 name
};

// The fields of the 26 bytes after a local file header signature; the walk decodes them
// from their byte offsets, so the record's layout in memory is the compiler's own.
enum { LOCAL_HEADER_SIZE = 26 };
struct LocalHeader {
  uint16_t versionNeeded;
  uint16_t flags;             // bit 0 encrypted, bit 3 data descriptor follows, bit 11
                              // the name is UTF-8
  uint16_t method;            // 0 stored, 8 deflated
  uint16_t modTime;
  uint16_t modDate;
  uint32_t crc;
  uint64_t compressedSize;    // counts down as the entry's data is consumed
  uint64_t uncompressedSize;  // either from a ZIP64 extra field where the header holds 0xFFFFFFFF
  uint16_t nameLength;
  uint16_t extraLength;
};

struct ZipKeys {
  uint32_t key0, key1, key2;
};

struct ExtractContext {
  // Archive input
  OsFile archive;
  OsFile directory;       // the central directory, read beside the walk; 0 when not compared
  uint8_t* inBuffer;
  LocalHeader entry;

  // Output
  OsFile output;
  uint8_t* staging;
  int32_t stagingCount;
  uint8_t* outCursor;
  int memoryMode;
  InflateState inflater;  // its window is allocated at start-up with the other buffers
  uint32_t CrcValue;
  uint32_t CrcTable[256];
  uint8_t* outLimit;     // memory mode: end of the destination (InflateToMemory sets it);
                         // nothing is written past it, none means no room
  uint64_t entryBytes;   // the entry's output so far

  // Run and progress
  uint32_t archiveStart;  // where the archive starts in the self-extractor file
  uint64_t totalSize;     // the entries' sizes added up, for the progress (0: unknown)
  int busy;
  uint64_t bytesDone;
  uint64_t lastRepaint;
  int meterShown;
  int32_t filesDone;

  // Entry
  char entryName[PATH_SIZE];
  char currentFile[PATH_SIZE];
  char outputTemp[PATH_SIZE];  // the file output writes, named so until its CRC holds;
                               // empty when there is none on disk
  int encrypted;
  int hasDescriptor;
  int zip64;             // the entry's sizes came from a ZIP64 extra field: its descriptor is 24 bytes
  char* password;
  ZipKeys keys;

  // Spanned sets
  int spanned;
  int spanExe;
  uint16_t currentDisk;  // 1 from start-up on

  // Settings and shared text
  int overwrite;
  int testOnly;          // brivel-extract -t: every entry read and checked, nothing written
  int passOverLocked;    // brivel-make's check of what it built, with testOnly: encrypted
                         // entries are passed over unread when there is no password
  void (*placedEntry)();  // the front end's note, when set, that an entry's file took its
                          // name after its CRC held (an installer's program is started
                          // only when this run wrote it)
  char unzipFolder[PATH_SIZE];
  char selfPath[PATH_SIZE];
  char* messageText;
  uint8_t localSignature[4];
  uint8_t centralSignature[4];
  uint8_t endSignature[4];
  uint8_t spanMarkerSignature[4];  // "PK00", the temporary spanning marker
  uint8_t spanningSignature[4];    // "PK" 07 08
};

extern ExtractContext ctx;
