// brivel-make: stub + ZIP archive (or a folder) + options -> finished Brivel self-extractor.
#include <errno.h>
#include <stdio.h>

#include <algorithm>

#include "archive_sink.h"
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

const uint32_t DISK_FLAGS = SFXF_SPANNED | SFXF_SPAN_EXE;
// The certificate table goes after the file's data, at an offset of 32 bits: this leaves
// it room for a chain of certificates and a time stamp.
const uint64_t SIGNABLE_LIMIT = 0xFFFFFFFFull - (16u << 20);

// The archive written through zip from the source, a folder or a ZIP file.
bool WriteArchive(MakeSettings &s, const PathFacts &source, ZipWriter &zip, uint64_t &endRecordOffset,
                  std::string &error) {
  if (source.isFolder) {
    FolderPacking packing = {s.level, 1};
    return ChoosePackingThreads(packing.threads, error) && ZipFolder(s.source, packing, zip, endRecordOffset, error);
  }
  return CopyArchiveSource(s.source, zip, endRecordOffset, error);
}

// Options that do not fit the source are refused before anything is written.
bool RefusedSource(const MakeSettings &s, const PathFacts &source, std::string &error) {
  if (source.isFolder) return false;
  if (s.aesStrength)
    error = "--encrypt encrypts the files of a folder; an archive's entries are copied as they are";
  else if (s.levelGiven)
    error = "--level is for a folder SOURCE: the entries of the ZIP archive " + s.source + " are copied as they are";
  else
    return false;
  return true;
}

// A self-extractor for disks is cut from the finished single file, in memory: such sets
// are for media far smaller than memory, and their records have no room for ZIP64 values.
bool WriteForDisks(const MakeSettings &s, const StubImage &stub, const Bytes &head, const std::string &temporary,
                   uint64_t archiveEnd, uint32_t entryCount, PayloadFacts p, std::string &error) {
  if (archiveEnd >= 0xFFFFFFFF || entryCount >= 0xFFFF) {
    error = "a self-extractor for disks holds less than 4 GiB and fewer than 65535 entries; this one would not";
    return false;
  }
  Bytes file;
  if (!ReadWholeFile(temporary, file, error)) return false;
  file.resize(size_t(archiveEnd));
  std::copy(head.begin(), head.end(), file.begin());
  if (!s.spanSize.empty())
    return WriteDiskSet(s, stub, file, p.optionsOffset, p.coveredLength, p.totalSize, p.flags | SFXF_SPANNED, error);
  return FinishSingleFile(stub, file, p, error) && WriteOutputFile(s.output, file, error);
}

bool MakeSelfExtractor(MakeSettings &s, std::string &error) {
  Bytes options;
  if (!BuildOptionsBlock(s, options, error)) return false;
  StubImage stub;
  if (!FindStub(s.stub, s.x64 ? STUB_X64 : STUB_X86, error) || !LoadStub(s.stub, stub, error)) return false;
  if (!ApplyPublisherResources(s, stub, error)) return false;
  PathFacts source;
  if (!ReadFacts(s.source, source)) {
    error = "cannot read " + s.source + ": " + ErrorText(errno);
    return false;
  }
  if (RefusedSource(s, source, error)) return false;

  // The head: the stub, padded so that the payload starts on the file alignment, and the
  // options block. The archive follows it in the file, written as it is made.
  Bytes head = stub.bytes;
  PayloadFacts p;
  p.optionsOffset = uint32_t(AlignUp(head.size(), stub.fileAlignment));
  head.resize(p.optionsOffset, 0);
  AppendRaw(head, options.data(), options.size());
  p.coveredLength = uint32_t(head.size());
  p.extensions = s.extensions;
  p.layout = s.layout;

  // Written beside the output under a temporary name and read back there; it takes the
  // output's name only when it passes.
  std::string temporary = TemporaryName(s.output);
  ArchiveSink sink;
  if (!OpenSink(sink, temporary, s.output, error)) return false;
  SinkWrite(sink, head.data(), head.size());
  ZipWriter zip;
  StartZip(zip, sink);
  zip.nameRules.allowAnsiNames = s.allowAnsiNames;
  zip.aesStrength = s.aesStrength;
  zip.password = &s.password;
  bool ok = WriteArchive(s, source, zip, p.endRecordOffset, error);
  if (ok && zip.entryCount == 0) {
    error = "nothing to pack: " + s.source + " holds no files or folders";
    ok = false;
  }
  if (ok && !s.runProgram.empty()) ok = FindRunProgram(zip, s, error);
  uint64_t archiveEnd = sink.position;
  p.totalSize = zip.totalSize;
  p.flags = s.flags | (zip.encrypted ? uint32_t(SFXF_ENCRYPTED) : 0u);
  // A self-extractor for disks asks for them from its start: it is read back in the
  // single-file form, which holds the same archive.
  PayloadFacts single = p;
  single.flags &= ~DISK_FLAGS;
  ok = ok && FinishStreamedFile(stub, head, sink, single, error);
  if (ok && s.signReady && sink.position >= SIGNABLE_LIMIT) {
    error = "--sign-ready: the self-extractor would be " + std::to_string(sink.position) +
            " bytes; a Windows executable's signature lies at a 32-bit offset after its data, so one of 4 GiB or "
            "more cannot be signed";
    ok = false;
  }
  std::string closing;
  if (!CloseSink(sink, closing) && ok) {
    error = closing;
    ok = false;
  }
  ok = ok && CheckResult(temporary, s.source, s.password, error);
  bool forDisks = !s.spanSize.empty() || (p.flags & DISK_FLAGS);
  if (ok && !forDisks) return MoveIntoPlace(temporary, s.output, error);
  if (ok) ok = WriteForDisks(s, stub, head, temporary, archiveEnd, zip.entryCount, p, error);
  RemoveFile(temporary);
  return ok;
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
