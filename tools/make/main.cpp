// brivel-make: stub + ZIP archive (or a folder) + options -> finished Brivel self-extractor.
#include <errno.h>
#include <stdio.h>

#include "disk_set_writer.h"
#include "folder_source.h"
#include "output_file.h"
#include "parallel_packing.h"
#include "pe_image.h"
#include "platform.h"
#include "publisher_resources.h"
#include "result_check.h"
#include "run_program.h"
#include "settings.h"
#include "sfx_file.h"
#include "stub/sfx_header.h"
#include "stub_lookup.h"
#include "platform/text.h"
#include "zip_source.h"

namespace {

// Writes the finished file beside the output under a temporary name and reads it back
// there; it takes the output's name only when place is set and it passes.
bool WriteChecked(const MakeSettings &s, const Bytes &file, bool place, std::string &error) {
  std::string temporary;
  if (!WriteTemporaryFile(s.output, file, temporary, error)) return false;
  bool ok = CheckResult(temporary, s.source, s.password, error);
  if (ok && place) return MoveIntoPlace(temporary, s.output, error);
  RemoveFile(temporary);
  return ok;
}

bool MakeSelfExtractor(MakeSettings &s, std::string &error) {
  Bytes options;
  if (!BuildOptionsBlock(s, options, error)) return false;
  StubImage stub;
  if (!FindStub(s.stub, s.x64 ? STUB_X64 : STUB_X86, error) || !LoadStub(s.stub, stub, error)) return false;
  if (!ApplyPublisherResources(s, stub, error)) return false;

  // The payload section's raw data must start on the file alignment: the padding belongs
  // to the stub, before optionsOffset.
  Bytes file = stub.bytes;
  uint32_t optionsOffset = uint32_t(AlignUp(file.size(), stub.fileAlignment));
  file.resize(optionsOffset, 0);
  AppendRaw(file, options.data(), options.size());
  uint32_t coveredLength = uint32_t(file.size());

  ZipWriter zip;
  StartZip(zip, file);
  zip.nameRules.allowAnsiNames = s.allowAnsiNames;
  zip.aesStrength = s.aesStrength;
  zip.password = &s.password;
  uint32_t endRecordOffset = 0;
  PathFacts sourceFacts;
  if (!ReadFacts(s.source, sourceFacts)) {
    error = "cannot read " + s.source + ": " + ErrorText(errno);
    return false;
  }
  if (sourceFacts.isFolder) {
    FolderPacking packing = {s.level, 1};
    if (!ChoosePackingThreads(packing.threads, error) || !ZipFolder(s.source, packing, zip, endRecordOffset, error))
      return false;
  } else if (s.aesStrength) {
    error = "--encrypt encrypts the files of a folder; an archive's entries are copied as they are";
    return false;
  } else if (s.levelGiven) {
    error = "--level is for a folder SOURCE: the entries of the ZIP archive " + s.source + " are copied as they are";
    return false;
  } else if (sourceFacts.size >= 0xFFFFFFFF) {
    // Told before the archive is read: its records could not be copied anyway.
    error = s.source + " is " + std::to_string(sourceFacts.size) +
            " bytes, 4 GiB or more: archives of that size cannot be made into a self-extractor yet";
    return false;
  } else if (!CopyArchiveSource(s.source, zip, endRecordOffset, error)) {
    return false;
  }
  if (zip.entryCount == 0) {
    error = "nothing to pack: " + s.source + " holds no files or folders";
    return false;
  }
  if (!s.runProgram.empty() && !FindRunProgram(zip, s, error)) return false;
  if (zip.totalSize > 0xFFFFFFFF) {
    error = "the entries add up to 4 GiB or more, more than the self-extractor can count";
    return false;
  }

  uint32_t flags = s.flags | (zip.encrypted ? uint32_t(SFXF_ENCRYPTED) : 0u);
  uint32_t totalSize = uint32_t(zip.totalSize);
  const uint32_t DISK_FLAGS = SFXF_SPANNED | SFXF_SPAN_EXE;
  if (s.spanSize.empty() && !(flags & DISK_FLAGS))
    return FinishSingleFile(stub, file, optionsOffset, coveredLength, endRecordOffset, totalSize, flags, s.extensions, s.layout, error) &&
           WriteChecked(s, file, true, error);

  // A self-extractor for disks asks for them from its start: it is read back in the
  // single-file form, which holds the same archive.
  Bytes single = file;
  if (!FinishSingleFile(stub, single, optionsOffset, coveredLength, endRecordOffset, totalSize, flags & ~DISK_FLAGS, s.extensions,
                        s.layout, error) ||
      !WriteChecked(s, single, false, error))
    return false;
  Bytes().swap(single);
  if (!s.spanSize.empty())
    return WriteDiskSet(s, stub, file, optionsOffset, coveredLength, totalSize, flags | SFXF_SPANNED, error);
  return FinishSingleFile(stub, file, optionsOffset, coveredLength, endRecordOffset, totalSize, flags, s.extensions, s.layout, error) &&
         WriteOutputFile(s.output, file, error);
}

}  // namespace

int main(int argc, char **argv) {
  TakeArguments(argc, argv);
  MakeSettings settings;
  std::string error;
  bool ok = ParseCommandLine(argc, argv, settings, error);
  if (ok && settings.help) {
    fputs(USAGE, stdout);
    return 0;
  }
  if (ok && settings.version) {
    puts("brivel-make " BRIVEL_VERSION);
    return 0;
  }
  if (ok) ok = MakeSelfExtractor(settings, error);
  WipeText(&settings.password[0]);
  if (ok && settings.signReady)
    printf("sign it after building, for example: osslsigncode sign -certs CERT.pem -key KEY.pem -in %s -out "
           "SIGNED.exe\n",
           settings.output.c_str());
  if (!ok) {
    fprintf(stderr, "brivel-make: %s\n", error.c_str());
    return 2;
  }
  return 0;
}
