// Fuzz target: a spanned set read from disks that the input cuts. The disks are folders
// behind drive A:, changed by brivel-extract's disk changer whenever the engine asks for
// one of them; a prompt for a disk the set does not have is answered from a script.
// Input, front to back:
//   mode     bit 0 overwrite, bit 1 the password "pw", bit 2 .EXE disks (else .ZIP
//            disks), bit 3 a test run instead of an unzip run, bit 4 an options block,
//            bit 5 no disk changer: disk 1 stays in the drive and the script answers
//            every prompt, bit 6 the last disk's part has no file (disk 1 keeps its
//            self-extractor)
//   answers  four answers, two bits each from the low bits up: Ignore, Retry, OK, Yes;
//            past them every question takes its safe answer (Abort, Cancel, No)
//   label    a length, then that many bytes: the label of the disk in the drive at
//            start-up (a length above 32: the set's own label, "PKBACK# 001")
//   cuts     a count (low 3 bits), then that many 16-bit lengths: the parts of the
//            stream on disks 1, 2, ...; the last disk holds the rest
//   options  with mode bit 4: a 16-bit length and the block (cut short where the input
//            ends)
//   stream   the archive as a set holds it, normally from the spanning signature on
// Disk 1's SETUP.EXE is a sound self-extractor header, the options block and, with .EXE
// disks, the stream's first part; with .ZIP disks that part is disk 1's SETUP.ZIP.
// Each run unzips into a fresh folder; anything changed outside it stops the fuzzer.
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/disk_set.h"
#include "platform/posix/os_test_hooks.h"
#include "sfx_file.h"
#include "stub/startup.h"
#include "unzip/context.h"

namespace {

std::string root;  // the fuzzer's own folder: the set and the unzip folder

enum { LABEL_LIMIT = 32, CUTS_MASK = 7 };
const char ANSWERS[4] = {'i', 'r', 'o', 'y'};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = fuzz::MakeRoot("span_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  fuzz::Input in = {data, size};
  uint8_t mode = (uint8_t)fuzz::Take(in, 1);
  bool exeDisks = mode & 4;
  std::string answers;
  for (uint8_t picks = (uint8_t)fuzz::Take(in, 1), i = 0; i < 4; i++, picks >>= 2)
    answers += std::string(1, ANSWERS[picks & 3]) + "\n";
  uint32_t labelLength = fuzz::Take(in, 1);
  std::string label = labelLength <= LABEL_LIMIT ? fuzz::TakeBytes(in, labelLength) : DiskLabel(1);
  std::vector<uint32_t> parts;
  for (uint32_t cuts = fuzz::Take(in, 1) & CUTS_MASK; cuts; cuts--) parts.push_back(fuzz::Take(in, 2));
  uint32_t flags = SFXF_SPANNED | (exeDisks ? SFXF_SPAN_EXE : 0);
  uint32_t optionsOffset = 0;
  std::string options;
  if (mode & 16) {
    options = fuzz::TakeBytes(in, fuzz::Take(in, 2));
    optionsOffset = fuzz::PREFIX_SIZE;
    flags |= SFXF_TITLE;
  }
  std::string stream((const char*)in.data, in.size);

  // Disk k's folder holds its part of the stream; the first disk also the self-extractor.
  std::string set = root + "/set";
  mkdir(set.c_str(), 0777);
  std::string exe = fuzz::Prefix(0, fuzz::PREFIX_SIZE + (uint32_t)options.size(), optionsOffset, flags) + options;
  size_t from = 0;
  for (size_t k = 0; k <= parts.size(); k++) {
    size_t length = k < parts.size() ? std::min<size_t>(parts[k], stream.size() - from) : stream.size() - from;
    std::string folder = set + "/" + DiskFolderName((unsigned)k + 1);
    mkdir(folder.c_str(), 0777);
    std::string part = stream.substr(from, length);
    from += length;
    bool missing = (mode & 64) && k == parts.size();
    if (k == 0 && exeDisks) {
      fuzz::WriteFile(folder + "/SETUP.EXE", exe + (missing ? "" : part));
      continue;
    }
    if (k == 0) fuzz::WriteFile(folder + "/SETUP.EXE", exe);
    if (!missing) fuzz::WriteFile(folder + "/" + (exeDisks ? "SETUP.EXE" : "SETUP.ZIP"), part);
  }
  std::vector<std::string> before = fuzz::Outside(root);

  FILE* script = fmemopen(&answers[0], answers.size(), "r");
  FILE* sink = fopen("/dev/null", "w");
  ConsoleReset();
  ConsoleUseStreams(script, sink, nullptr);
  std::string self = "A:\\SETUP.EXE", error;
  if (!(mode & 32) && !ConsoleOpenDiskSet(set.c_str(), self, error)) abort();
  OsMapDrive("A:", (set + "/" + DiskFolderName(1)).c_str(), 2, label.c_str());
  if (OpenSelfExtractor(self.c_str()) == 0 && ShowStartupMessage()) {
    SetPassword(mode & 2 ? "pw" : nullptr);
    if (mode & 8)
      RunTest();
    else
      RunUnzip((root + "/out").c_str(), mode & 1);
  }
  CloseSelfExtractor();
  ConsoleCloseDiskSet();
  OsClearDriveMap();
  ConsoleUseStreams(nullptr, sink, nullptr);
  fclose(script);
  fclose(sink);

  if (fuzz::Outside(root) != before) __builtin_trap();
  fuzz::RemoveTree(root + "/out");
  fuzz::RemoveTree(set);
  return 0;
}
