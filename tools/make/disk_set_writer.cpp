// A spanned set written out: disk 1's self-extractor and every disk's file in its own
// folder.
#include "disk_set_writer.h"

#include <errno.h>
#include <stdio.h>

#include "console/disk_set.h"
#include "output_file.h"
#include "platform.h"
#include "seal.h"
#include "sfx_file.h"
#include "span_set.h"
#include "stub/sfx_header.h"

// A spanned set: disk 1's self-extractor finished like a single one (payload section,
// header, CRC and checksum), and every disk's file written into its own folder.
bool WriteDiskSet(const MakeSettings &s, const StubImage &stub, const Bytes &file, uint32_t optionsOffset,
                  uint32_t coveredLength, uint64_t totalSize, uint32_t flags, std::string &error) {
  uint64_t spanSize;
  if (!ParseSpanSize(s.spanSize, spanSize, error)) return false;
  bool exeDisks = (flags & SFXF_SPAN_EXE) != 0;
  DiskSet set;
  if (!SplitIntoDisks(file, optionsOffset, coveredLength, stub.fileAlignment, spanSize, exeDisks, set, error))
    return false;
  Bytes &exe = set.firstExe;
  if (!AddPayloadSection(stub, exe, optionsOffset, exe.size() - optionsOffset, set.firstPayload, error)) return false;
  // The end record lies on the last disk: the self-extractor does not look for it.
  PayloadFacts p = {optionsOffset, coveredLength, 0, totalSize, flags, s.extensions, std::string()};
  FillHeader(&exe[stub.headerOffset], p, stub.entryPoint);
  if (!SealImage(stub, exe, coveredLength, (flags & SFXF_CRC_SKIPS_HEADERS) != 0, WholeFileInMemory(exe), error))
    return false;

  // Every disk's file has the name the self-extractor asks for: its own, with the
  // extension replaced.
  std::string folder = ".", base = s.output;
  size_t slash = LastSeparator(base);
  if (slash != std::string::npos) {
    folder = base.substr(0, slash);
    base = base.substr(slash + 1);
  }
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  if (base.empty()) {
    error = "the output " + s.output + " names no file";
    return false;
  }
  std::vector<std::string> written;
  auto write = [&](unsigned disk, const char *extension, const Bytes &bytes) {
    std::string diskFolder = folder + "/" + DiskFolderName(disk);
    if (MakeFolder(diskFolder) < 0) {
      error = "cannot make " + diskFolder + ": " + ErrorText(errno);
      return false;
    }
    std::string path = diskFolder + "/" + base + extension;
    if (!WriteOutputFile(path, bytes, error)) return false;
    written.push_back(path);
    printf("disk %u, label \"%s\": %s (%zu bytes)\n", disk, DiskLabel(disk).c_str(), path.c_str(), bytes.size());
    return true;
  };
  bool ok = write(1, ".EXE", exe);
  for (size_t i = 0; ok && i < set.parts.size(); i++)
    ok = write(unsigned(i + (exeDisks ? 2 : 1)), exeDisks ? ".EXE" : ".ZIP", set.parts[i]);
  if (!ok) {
    // A set that cannot be written whole is no set: nothing of it stays.
    for (const std::string &path : written) RemoveFile(path);
    return false;
  }
  return true;
}
