// The parts of a self-extractor file that the builder writes around the archive: the
// options block, the header, and the finishing of a single file.
#include "sfx_file.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "seal.h"
#include "stub/sfx_header.h"

// Five NUL-terminated strings: folder, one the stub skips, message, title, info; with
// --run the program and its arguments follow.
bool BuildOptionsBlock(const MakeSettings &s, Bytes &block, std::string &error) {
  for (const std::string *text : {&s.folder, static_cast<const std::string *>(nullptr), &s.message, &s.title, &s.info}) {
    if (text) AppendRaw(block, text->data(), text->size());
    block.push_back(0);
  }
  if (block.size() > OPTIONS_LIMIT) {
    error = "the options block would be " + std::to_string(block.size()) + " bytes; the texts of --folder, "
            "--message, --title and --info together with five terminators may take at most 1256";
    return false;
  }
  if (s.extensions & SFXX_RUN) {
    for (const std::string *text : {&s.runProgram, &s.runArguments}) {
      AppendRaw(block, text->data(), text->size());
      block.push_back(0);
    }
  }
  return true;
}

void FillHeader(uint8_t *h, const PayloadFacts &p, uint32_t entryPoint) {
  uint32_t endHigh = uint32_t(p.endRecordOffset >> 32), totalHigh = uint32_t(p.totalSize >> 32);
  uint32_t extensions = p.extensions | (endHigh || totalHigh ? uint32_t(SFXX_LARGE) : 0u);
  // Every field but the marker is the builder's, the reserved ones included.
  memset(h + 8, 0, sizeof(SfxHeader) - 8);
  Put32(h + offsetof(SfxHeader, coveredLength), p.coveredLength);
  Put32(h + offsetof(SfxHeader, optionsOffset), p.optionsOffset);
  Put32(h + offsetof(SfxHeader, endRecordOffset), uint32_t(p.endRecordOffset));
  Put32(h + offsetof(SfxHeader, totalSize), uint32_t(p.totalSize));
  Put32(h + offsetof(SfxHeader, flags), p.flags);
  Put32(h + offsetof(SfxHeader, extensions), extensions);
  Put32(h + offsetof(SfxHeader, endRecordHigh), endHigh);
  Put16(h + offsetof(SfxHeader, completeWord), 0xFFFF);
  Put32(h + offsetof(SfxHeader, reserved44), 8);
  Put32(h + offsetof(SfxHeader, totalSizeHigh), totalHigh);
  Put32(h + offsetof(SfxHeader, entryPoint), entryPoint);
}

namespace {

// After the image, the payload is plain file data that the loader never maps; the
// self-extractor reads it from its file either way. It ends with the archive, as ZIP
// tools expect; in a section it is padded to the file alignment.
bool InOverlay(const PayloadFacts &p, uint64_t payloadSize) {
  return p.layout == "overlay" || (p.layout.empty() && payloadSize > OVERLAY_THRESHOLD);
}

// The payload section (when it has one), the header, the CRC and the checksum, in head;
// the payload of payloadSize bytes ends at paddedEnd.
bool SealHead(const StubImage &stub, Bytes &head, const PayloadFacts &p, uint64_t payloadSize, uint64_t paddedEnd,
              const FileTail &tail, std::string &error) {
  if (!InOverlay(p, payloadSize) &&
      !AddPayloadSection(stub, head, p.optionsOffset, paddedEnd - p.optionsOffset, payloadSize, error))
    return false;
  FillHeader(&head[stub.headerOffset], p, stub.entryPoint);
  return SealImage(stub, head, p.coveredLength, (p.flags & SFXF_CRC_SKIPS_HEADERS) != 0, tail, error);
}

uint64_t Padding(const StubImage &stub, const PayloadFacts &p, uint64_t payloadSize) {
  return InOverlay(p, payloadSize) ? 0 : AlignUp(payloadSize, stub.fileAlignment) - payloadSize;
}

}  // namespace

bool FinishSingleFile(const StubImage &stub, Bytes &file, const PayloadFacts &p, std::string &error) {
  uint64_t payloadSize = file.size() - p.optionsOffset;
  file.resize(size_t(file.size() + Padding(stub, p, payloadSize)), 0);
  return SealHead(stub, file, p, payloadSize, file.size(), WholeFileInMemory(file), error);
}

bool FinishStreamedFile(const StubImage &stub, Bytes head, ArchiveSink &sink, const PayloadFacts &p,
                        std::string &error) {
  uint64_t payloadSize = sink.position - p.optionsOffset;
  SinkWriteZeros(sink, Padding(stub, p, payloadSize));
  // The words after the head are summed from the file as written; head keeps the rest.
  FileTail tail = {p.coveredLength & ~uint64_t(1), 0, sink.position};
  Bytes block(size_t(1) << 20);
  for (uint64_t at = tail.start; at < tail.length && !sink.failure;) {
    size_t n = size_t(std::min<uint64_t>(block.size(), tail.length - at));
    SinkRead(sink, at, block.data(), n);
    tail.sum = AddChecksumWords(tail.sum, block.data(), n);
    at += n;
  }
  if (SinkFailed(sink, error) || !SealHead(stub, head, p, payloadSize, tail.length, tail, error)) return false;
  SinkPatch(sink, 0, head.data(), head.size());
  return !SinkFailed(sink, error);
}
