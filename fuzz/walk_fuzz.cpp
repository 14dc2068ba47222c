// Fuzz target: the whole archive walk over a self-extractor file. The input's first byte
// picks the run's settings (bit 0 overwrite, bit 1 a password, bit 2 answer No instead of
// Yes at overwrite questions); the rest is the archive, put behind a sound header so that
// start-up accepts the file and the walk sees every byte. Each run unzips into a fresh
// folder; anything written outside it stops the fuzzer.
// With bit 3 the header asks for the start-up CRC check instead, over a covered length
// taken from the next two bytes: start-up reads a part that may be cut short or may miss
// the header, and must release what it read whenever it refuses the file.
// With bit 4 the file is listed (brivel-extract -l) instead: the same walk, each entry
// shown and its data passed over.
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
#include "stub/sfx_header.h"

namespace {

std::string root;  // the fuzzer's own folder: the input file and the unzip folder

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i));
}

// DOS and PE headers with only the fields the start-up checks read, then the SfxHeader
// (no end-record check) and no options block. covered 0: the archive follows the header.
std::string Prefix(uint32_t crc, uint32_t covered) {
  std::string file(64, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  file[0x3C] = 64;
  std::string pe(248, '\0');
  pe[40] = 0x34;
  pe[41] = 0x12;
  file += pe;
  if (covered == 0) covered = (uint32_t)file.size() + 60;
  file += std::string("KVT\x01sfx\x02", 8);
  Put32(file, crc);
  Put32(file, covered);  // coveredLength
  Put32(file, 0);        // optionsOffset
  Put32(file, 0);        // endRecordOffset
  Put32(file, 1 << 20);  // totalSize
  Put32(file, 0);        // flags
  file += std::string(10, '\0');
  file += "\xFF\xFF";    // completeWord
  Put32(file, 8);
  file += std::string(6, '\0');
  file += std::string("\x34\x12\0\0\0\0", 6);  // entryPoint, reserved
  return file;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// Only the input file and the unzip folder may exist in the fuzzer's folder.
int OnlyExpectedEntries(const char* path, const struct stat*, int, struct FTW* walk) {
  if (walk->level != 1) return 0;
  const char* name = path + walk->base;
  if (strcmp(name, "input.sfx") != 0 && strcmp(name, "out") != 0) __builtin_trap();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/brivel_walk_fuzz_XXXXXX";
  if (!mkdtemp(name)) abort();
  root = name;
  atexit([] { RemoveTree(root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  uint8_t mode = data[0];
  data++, size--;
  uint32_t crc = 0, covered = 0;
  if (mode & 8) {
    if (size < 2) return 0;
    crc = 1;
    covered = data[0] | data[1] << 8;
    data += 2, size -= 2;
  }
  std::string path = root + "/input.sfx";
  FILE* file = fopen(path.c_str(), "wb");
  std::string prefix = Prefix(crc, covered);
  fwrite(prefix.data(), 1, prefix.size(), file);
  fwrite(data, 1, size, file);
  fclose(file);

  std::string answers = mode & 4 ? "n\nn\nn\nn\n" : "y\ny\ny\ny\n";
  FILE* in = fmemopen(&answers[0], answers.size(), "r");
  FILE* sink = fopen("/dev/null", "w");
  ConsoleReset();
  ConsoleUseStreams(in, sink, nullptr);
  if (mode & 16) {
    ListSelfExtractor(path.c_str(), path.c_str(), sink);
  } else {
    if (OpenSelfExtractor(path.c_str()) == 0) {
      SetPassword(mode & 2 ? "pw" : nullptr);
      RunUnzip((root + "/out").c_str(), mode & 1);
    }
    CloseSelfExtractor();
  }
  ConsoleUseStreams(nullptr, sink, nullptr);
  fclose(in);
  fclose(sink);

  nftw(root.c_str(), OnlyExpectedEntries, 16, FTW_PHYS);
  RemoveTree(root + "/out");
  return 0;
}
