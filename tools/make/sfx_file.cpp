// The parts of a self-extractor file that the builder writes around the archive: the
// options block, the header, and the finishing of a single file.
#include "sfx_file.h"

#include <stddef.h>
#include <string.h>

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

void FillHeader(uint8_t *h, uint32_t coveredLength, uint32_t optionsOffset, uint32_t endRecordOffset,
                uint32_t totalSize, uint32_t flags, uint32_t extensions, uint32_t entryPoint) {
  // Every field but the marker is the builder's, the reserved ones included.
  memset(h + 8, 0, sizeof(SfxHeader) - 8);
  Put32(h + offsetof(SfxHeader, coveredLength), coveredLength);
  Put32(h + offsetof(SfxHeader, optionsOffset), optionsOffset);
  Put32(h + offsetof(SfxHeader, endRecordOffset), endRecordOffset);
  Put32(h + offsetof(SfxHeader, totalSize), totalSize);
  Put32(h + offsetof(SfxHeader, flags), flags);
  Put32(h + offsetof(SfxHeader, extensions), extensions);
  Put16(h + offsetof(SfxHeader, completeWord), 0xFFFF);
  Put32(h + offsetof(SfxHeader, reserved44), 8);
  Put32(h + offsetof(SfxHeader, entryPoint), entryPoint);
}

// One self-extractor: the payload section padded to the file alignment, the header, the
// CRC and the checksum.
bool FinishSingleFile(const StubImage &stub, Bytes &file, uint32_t optionsOffset, uint32_t coveredLength,
                      uint32_t endRecordOffset, uint32_t totalSize, uint32_t flags, uint32_t extensions,
                      const std::string &layout, std::string &error) {
  uint64_t payloadSize = file.size() - optionsOffset;
  uint64_t paddedEnd = optionsOffset + AlignUp(payloadSize, stub.fileAlignment);
  if (paddedEnd > 0xFFFFFFFF) {
    error = "the self-extractor would be larger than 4 GiB";
    return false;
  }
  file.resize(paddedEnd, 0);
  // After the image, the payload is plain file data that the loader never maps; the
  // self-extractor reads it from its file either way.
  bool overlay = layout == "overlay" || (layout.empty() && payloadSize > OVERLAY_THRESHOLD);
  if (!overlay && !AddPayloadSection(stub, file, optionsOffset, uint32_t(payloadSize), error)) return false;
  FillHeader(&file[stub.headerOffset], coveredLength, optionsOffset, endRecordOffset, totalSize, flags, extensions,
             stub.entryPoint);
  return SealImage(stub, file, coveredLength, (flags & SFXF_CRC_SKIPS_HEADERS) != 0, error);
}
