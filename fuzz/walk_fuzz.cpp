// Fuzz target: start-up and the whole archive walk over a self-extractor file. The input's
// first byte picks the run's settings (bit 0 overwrite, bit 1 a password, bit 2 answer No
// or Cancel instead of Yes or OK at every question); the rest is the archive, put behind a
// sound header so that start-up accepts the file and the walk sees every byte. Each run
// unzips into a fresh folder; anything changed outside it stops the fuzzer.
// With bit 3 the header asks for the start-up CRC check instead, over a covered length
// taken from the next two bytes: start-up reads a part that may be cut short or may miss
// the header, and must release what it read whenever it refuses the file.
// With bit 4 an options block comes between the header and the archive, as the builder
// writes it: a byte picks the header's flags (bit by bit from OPTION_FLAGS), two bytes give
// the block's length and the block follows (cut short where the input ends). The start-up
// message is shown before the run, as brivel-extract shows it.
// With bit 5 the file is listed (brivel-extract -l) instead: the same walk, each entry
// shown and its data passed over.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "console/console.h"
#include "sfx_file.h"
#include "stub/startup.h"
#include "unzip/context.h"

namespace {

std::string root;  // the fuzzer's own folder: the input file and the unzip folder

const uint32_t OPTION_FLAGS[8] = {SFXF_TITLE,   SFXF_STARTUP_ASK, SFXF_STARTUP_OKCANCEL,  SFXF_CAPTION,
                                  SFXF_OVERWRITE, SFXF_ENCRYPTED, SFXF_CRC_SKIPS_HEADERS, SFXF_AUTO};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = fuzz::MakeRoot("walk_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  fuzz::Input in = {data, size};
  uint8_t mode = (uint8_t)fuzz::Take(in, 1);
  uint32_t crc = 0, covered = fuzz::PREFIX_SIZE, optionsOffset = 0, flags = 0;
  if (mode & 8) {
    crc = 1;
    covered = fuzz::Take(in, 2);
    if (covered == 0) covered = fuzz::PREFIX_SIZE;
  }
  std::string options;
  if (mode & 16) {
    uint8_t picks = (uint8_t)fuzz::Take(in, 1);
    for (int i = 0; i < 8; i++)
      if (picks & (1 << i)) flags |= OPTION_FLAGS[i];
    uint32_t length = fuzz::Take(in, 2);
    options = fuzz::TakeBytes(in, length);
    optionsOffset = fuzz::PREFIX_SIZE;
    covered = fuzz::PREFIX_SIZE + length;
  }
  std::string path = root + "/input.sfx";
  fuzz::WriteFile(path, fuzz::Prefix(crc, covered, optionsOffset, flags) + options +
                            std::string((const char*)in.data, in.size));
  std::vector<std::string> before = fuzz::Outside(root);

  // Yes (or OK, where that is the question) four times, else No (Cancel) throughout; a
  // line that answers nothing is passed over.
  std::string answers = mode & 4 ? "n\nn\nn\nn\n" : "o\ny\no\ny\no\ny\no\ny\n";
  FILE* script = fmemopen(&answers[0], answers.size(), "r");
  FILE* sink = fopen("/dev/null", "w");
  ConsoleReset();
  ConsoleUseStreams(script, sink, nullptr);
  if (mode & 32) {
    ListSelfExtractor(path.c_str(), path.c_str(), sink);
  } else {
    if (OpenSelfExtractor(path.c_str()) == 0 && ShowStartupMessage()) {
      SetPassword(mode & 2 ? "pw" : nullptr);
      RunUnzip((root + "/out").c_str(), (mode & 1) | ctx.overwrite);
    }
    CloseSelfExtractor();
  }
  ConsoleUseStreams(nullptr, sink, nullptr);
  fclose(script);
  fclose(sink);

  if (fuzz::Outside(root) != before) __builtin_trap();
  fuzz::RemoveTree(root + "/out");
  return 0;
}
