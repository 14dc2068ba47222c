// brivel-extract -l: the view a person wants before sending a self-extractor out. The
// settings are read straight from the file, so they show even when start-up refuses it;
// the checks the self-extractor makes at start-up run through the engine's own start-up
// and report with its texts. The entries are those the engine's own walk meets, in a test
// run that lists each one and passes over its data: -l, -t and extraction read an archive
// alike, a spanned set included.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "console/console.h"
#include "console/pe_resources.h"
#include "unzip/crc.h"
#include "platform/little_endian.h"
#include "platform/text.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "unzip/aes.h"
#include "stub/sfx_header.h"
#include "stub/startup.h"
#include "unzip/ui_ops.h"
#include "unzip/context.h"

namespace {

struct FlagName {
  uint32_t flag;
  const char* name;
};

// The names brivel-make's switches give them.
const FlagName FLAG_NAMES[] = {
    {SFXF_OVERWRITE, "overwrite"},         {SFXF_TITLE, "title"},
    {SFXF_ENCRYPTED, "encrypted"},         {SFXF_AUTO, "auto"},
    {SFXF_CRC_SKIPS_HEADERS, "crc-skips-headers"}, {SFXF_SPANNED, "spanned"},
    {SFXF_SPAN_EXE, "span-exe"},           {SFXF_CAPTION, "caption"},
    {SFXF_STARTUP_ASK, "startup-ask"},     {SFXF_STARTUP_OKCANCEL, "startup-okcancel"},
};

// Reads count bytes at offset; false when the file holds fewer.
bool ReadAt(FILE* file, uint64_t offset, void* buffer, size_t count) {
  return fseeko(file, (off_t)offset, SEEK_SET) == 0 && fread(buffer, 1, count, file) == count;
}

// "PE32 i386", "PE32+ x86-64", ... from the PE headers; the entry point is stored too.
std::string StubKind(FILE* file, uint32_t* entryPoint, uint32_t* sectionTable) {
  uint8_t dos[64], pe[28];
  *entryPoint = *sectionTable = 0;
  if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return "not a Windows executable";
  uint32_t at = Get32(dos + PE_HEADER_POINTER);
  if (!ReadAt(file, at, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) return "not a PE executable";
  uint16_t machine = Get16(pe + 4), magic = Get16(pe + 24);
  uint8_t entry[4];
  if (ReadAt(file, at + 24 + 16, entry, 4)) *entryPoint = Get32(entry);
  // Where start-up's check with the headers left out begins.
  *sectionTable = at + PeHeadersSize(magic);
  std::string kind = magic == PE32_MAGIC        ? "PE32"
                     : magic == PE32_PLUS_MAGIC ? "PE32+"
                                                : "PE (optional header " + std::to_string(magic) + ")";
  char machineText[32];
  if (machine == 0x14C) snprintf(machineText, sizeof machineText, "i386");
  else if (machine == 0x8664) snprintf(machineText, sizeof machineText, "x86-64");
  else snprintf(machineText, sizeof machineText, "machine 0x%04X", machine);
  return kind + " " + machineText;
}

std::string FlagNames(uint32_t flags) {
  std::string names;
  for (const FlagName& f : FLAG_NAMES) {
    if (!(flags & f.flag)) continue;
    names += names.empty() ? "" : " ";
    names += f.name;
    flags &= ~f.flag;
  }
  if (flags) {
    char rest[32];
    snprintf(rest, sizeof rest, "%s0x%08X", names.empty() ? "" : " ", flags);
    names += rest;
  }
  return names.empty() ? "(none)" : names;
}

// The texts in one line each: line breaks and tabs shown as \n and \t.
std::string OneLine(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += "\\n";
    else if (c == '\r') s += "\\r";
    else if (c == '\t') s += "\\t";
    else s += c;
  }
  return s;
}

// The options block's five strings, and with SFXX_RUN the program and its arguments;
// false when it is damaged as the start-up would find it.
bool ReadOptionsBlock(FILE* file, const SfxHeader& h, uint64_t fileSize, std::vector<std::string>& texts) {
  bool run = (h.extensions & SFXX_RUN) != 0;
  if (h.optionsOffset == 0) {
    texts.assign(5, std::string());
    return !run;
  }
  if (h.coveredLength < h.optionsOffset || h.coveredLength > fileSize ||
      h.coveredLength - h.optionsOffset > (run ? OPTIONS_BLOCK_LIMIT : OPTIONS_LIMIT))
    return false;
  std::vector<char> block(h.coveredLength - h.optionsOffset);
  if (!ReadAt(file, h.optionsOffset, block.data(), block.size())) return false;
  static const uint32_t limits[7] = {FOLDER_LIMIT, OPTIONS_LIMIT, STARTUP_MESSAGE_LIMIT, TITLE_LIMIT, INFO_LIMIT,
                                     RUN_PROGRAM_LIMIT, RUN_ARGUMENTS_LIMIT};
  size_t at = 0;
  for (size_t i = 0; i < (run ? 7u : 5u); i++) {
    size_t end = at;
    while (end < block.size() && block[end]) end++;
    if (end == block.size() || end - at > limits[i]) return false;
    texts.push_back(std::string(block.data() + at, end - at));
    at = end + 1;
  }
  return !run || !texts[5].empty();
}

// Where the archive lies: in a section of the image, which Windows maps with it, or after
// the image, where it is plain file data.
const char* Layout(FILE* file, uint32_t sectionTable, uint64_t archiveAt) {
  uint8_t pe[4], count[2], section[40];
  if (!ReadAt(file, PE_HEADER_POINTER, pe, 4) || !ReadAt(file, uint64_t(Get32(pe)) + 6, count, 2)) return "(damaged)";
  for (uint32_t i = 0; i < Get16(count) && i < 96; i++) {
    if (!ReadAt(file, sectionTable + 40 * i, section, sizeof section)) return "(damaged)";
    uint64_t start = Get32(section + 20), size = Get32(section + 16);
    if (archiveAt >= start && archiveAt < start + size) return "in the image's last section (mapped by Windows)";
  }
  return "after the image (never mapped)";
}

// Where the first marker lies in the file's first length bytes; false without one.
bool FirstMarker(FILE* file, uint32_t length, uint32_t* at) {
  static const uint8_t marker[8] = SFX_MARKER_BYTES;
  uint8_t block[1 << 16];
  // Each block after the first repeats the last 7 bytes of the one before: a marker may
  // straddle them.
  for (uint32_t start = 0; length - start >= 8; start += sizeof block - 7) {
    uint32_t count = length - start < sizeof block ? length - start : sizeof block;
    if (!ReadAt(file, start, block, count)) return false;
    for (uint32_t i = 0; i + 8 <= count; i++)
      if (memcmp(block + i, marker, 8) == 0) {
        *at = start + i;
        return true;
      }
    if (count < sizeof block) break;
  }
  return false;
}

// The integrity CRC as start-up computes it: the covered part, the crc field after the
// first marker read as 0, from the section table on when the headers are skipped. Read and
// summed a block at a time, never beyond the file's end: the covered length is a number
// from the file, and a damaged one must cost no more memory or time than the file holds.
bool CoveredCrc(FILE* file, const SfxHeader& h, uint64_t fileSize, uint32_t sectionTable, uint32_t* crc) {
  uint32_t length = h.coveredLength, at;
  if (length == 0 || length > fileSize || !FirstMarker(file, length, &at) || length - at < 12) return false;
  uint32_t start = (h.flags & SFXF_CRC_SKIPS_HEADERS) ? sectionTable : 0;
  if (start > length) return false;
  uint8_t block[1 << 16];
  uint32_t saved = ctx.CrcValue;
  ctx.CrcValue = 0xFFFFFFFFu;
  bool read = true;
  for (uint32_t offset = start; read && offset < length;) {
    uint32_t count = length - offset < sizeof block ? length - offset : sizeof block;
    read = ReadAt(file, offset, block, count);
    for (uint32_t k = at + 8; k < at + 12; k++)  // the crc field, read as 0
      if (k >= offset && k < offset + count) block[k - offset] = 0;
    if (read) CrcFeed(block, count);
    offset += count;
  }
  *crc = ~ctx.CrcValue;
  ctx.CrcValue = saved;
  return read;
}

// A text of the options block, or a word for none.
std::string Shown(const std::string& text) { return text.empty() ? "(none)" : OneLine(text); }

// The program an installer starts, as --run was given, and the folder it runs in. It is
// only shown: a listing never runs anything.
void PrintRun(const SfxHeader& h, const std::vector<std::string>& texts, FILE* out) {
  bool run = (h.extensions & SFXX_RUN) != 0;
  std::string command = "(none)";
  if (run && texts.size() < 7) {
    command = "(damaged)";
  } else if (run) {
    const std::string& program = texts[5];
    command = program.find(' ') != std::string::npos ? "\"" + program + "\"" : program;
    if (!texts[6].empty()) command += " " + texts[6];
  }
  fprintf(out, "Run:             %s\n", OneLine(command).c_str());
  fprintf(out, "Run folder:      %s\n", !run                         ? "(none)"
                                      : (h.extensions & SFXX_TEMP) ? "private temporary folder, removed afterwards"
                                                                   : "the unzip folder");
  if (run)
    fprintf(out, "Wait for:        %s\n",
            (h.extensions & SFXX_WAIT_TREE) ? "the program and every process it starts" : "the program alone");
}

// What Windows shows of the publisher before the file runs, from its resources: whether
// it asks for administrator rights, its icon, its version information.
void PrintPublisher(FILE* file, FILE* out) {
  PeResourceTree tree;
  std::string reason;
  bool read = ReadPeResources(file, tree, reason);

  // Windows reads a program's manifest from RT_MANIFEST 1.
  const char* admin = "(damaged)";
  std::string level;
  const PeResource* manifest = read ? ResourceById(tree, RT_MANIFEST_TYPE, 1) : nullptr;
  if (read && (!manifest || ReadExecutionLevel(manifest->data, level))) {
    if (level == "requireAdministrator" || level == "highestAvailable") admin = "requested";
    else if (level.empty() || level == "asInvoker") admin = "not requested";
  }
  fprintf(out, "Admin rights:    %s\n", admin);

  // Explorer shows the first icon group; each image it names is an RT_ICON.
  std::string icon = "(damaged)";
  std::vector<IconGroupEntry> images;
  const PeResource* group = read ? FirstResourceOfType(tree, RT_GROUP_ICON_TYPE) : nullptr;
  if (read && !group) {
    icon = "(none)";
  } else if (read && ReadIconGroup(group->data, images)) {
    char text[64];
    snprintf(text, sizeof text, "%u image%s:", (unsigned)images.size(), images.size() == 1 ? "" : "s");
    icon = text;
    bool whole = true;
    for (size_t i = 0; i < images.size(); i++) {
      snprintf(text, sizeof text, "%s %ux%u", i ? "," : "", images[i].width, images[i].height);
      icon += text;
      whole = whole && ResourceById(tree, RT_ICON_TYPE, images[i].id);
    }
    if (!whole) icon = "(damaged)";
  }
  fprintf(out, "Icon:            %s\n", icon.c_str());

  // One KEY=VALUE a line, the later ones under the first.
  VersionStrings version;
  const PeResource* info = read ? FirstResourceOfType(tree, RT_VERSION_TYPE) : nullptr;
  if (read && !info) {
    fprintf(out, "Version info:    (none)\n");
  } else if (!read || !ReadVersionStrings(info->data, version)) {
    fprintf(out, "Version info:    (damaged)\n");
  } else if (version.strings.empty()) {
    fprintf(out, "Version info:    (no strings)\n");
  } else {
    for (size_t i = 0; i < version.strings.size(); i++)
      fprintf(out, "%s%s=%s\n", i ? "                 " : "Version info:    ",
              OneLine(version.strings[i].first).c_str(), OneLine(version.strings[i].second).c_str());
  }
}

void PrintSettings(FILE* file, const SfxHeader& h, FILE* out) {
  // Every size the header gives is held against the file's own.
  uint64_t fileSize = fseeko(file, 0, SEEK_END) == 0 ? uint64_t(ftello(file)) : 0;
  uint32_t entryPoint, sectionTable;
  std::string kind = StubKind(file, &entryPoint, &sectionTable);
  uint32_t stubSize = h.optionsOffset ? h.optionsOffset : h.coveredLength;
  fprintf(out, "Stub:            %s, %u bytes\n", kind.c_str(), stubSize);
  fprintf(out, "Layout:          %s\n", Layout(file, sectionTable, h.optionsOffset ? h.optionsOffset : h.coveredLength));
  fprintf(out, "Flags:           %s\n", FlagNames(h.flags).c_str());
  fprintf(out, "Download zone:   %s\n", h.extensions & SFXX_NO_ZONE ? "not passed on (--no-zone)" : "passed on to the files");
  std::vector<std::string> texts;
  if (ReadOptionsBlock(file, h, fileSize, texts)) {
    const std::string& folder = texts[0];
    fprintf(out, "Default folder:  %s\n", folder.empty() ? "(none: a temporary folder)"
                                        : folder == "." ? ". (the self-extractor's own folder)"
                                                        : OneLine(folder).c_str());
    fprintf(out, "Title:           %s%s\n", Shown(texts[3]).c_str(),
            !texts[3].empty() && !(h.flags & SFXF_TITLE) ? " (not used: no title flag)" : "");
    fprintf(out, "Message:         %s\n", Shown(texts[2]).c_str());
    fprintf(out, "Info text:       %s\n", Shown(texts[4]).c_str());
  } else {
    texts.clear();
    fprintf(out, "Options block:   damaged\n");
  }
  if (h.crc == 0) {
    fprintf(out, "Integrity CRC:   none (not checked)\n");
  } else {
    uint32_t crc = 0;
    bool read = CoveredCrc(file, h, fileSize, sectionTable, &crc);
    fprintf(out, "Integrity CRC:   %08X, %s", h.crc,
            !read ? "cannot be computed (the covered part is damaged)" : crc == h.crc ? "holds" : "does not hold");
    if (read && crc != h.crc) fprintf(out, " (the file gives %08X)", crc);
    fprintf(out, "\n");
  }
  uint8_t signature[4];
  bool large = h.extensions & SFXX_LARGE;
  uint64_t endRecord = h.endRecordOffset | (large ? uint64_t(h.endRecordHigh) << 32 : 0);
  uint64_t totalSize = h.totalSize | (large ? uint64_t(h.totalSizeHigh) << 32 : 0);
  if (endRecord == 0 || (h.flags & SFXF_SPANNED)) fprintf(out, "End record:      not checked\n");
  else
    fprintf(out, "End record:      at %" PRIu64 ", %s\n", endRecord,
            ReadAt(file, endRecord, signature, 4) && memcmp(signature, ctx.endSignature, 4) == 0
                ? "found" : "missing");
  fprintf(out, "Entry point:     %08X, %s\n", h.entryPoint, entryPoint == h.entryPoint ? "matches" : "differs");
  fprintf(out, "Complete:        %s\n", h.completeWord ? "yes" : "no (never finished by a builder)");
  fprintf(out, "Total size:      %" PRIu64 " bytes\n", totalSize);
  PrintRun(h, texts, out);
  PrintPublisher(file, out);
}

const char* MethodName(uint16_t method, char* buffer, size_t size) {
  if (method == 0) return "stored";
  if (method == 8) return "deflated";
  snprintf(buffer, size, "method %u", method);
  return buffer;
}

// The listing under way: where its entry lines go (none: no listing) and their totals.
struct Listing {
  FILE* out;
  unsigned files, folders;
  uint64_t total, packed;
};
Listing listing;

}  // namespace

int ListEntry() {
  if (!listing.out) return 0;
  const LocalHeader& e = ctx.entry;
  // An AES entry shows the method inside and its key size where others show "yes".
  uint16_t method = e.method;
  char methodText[16], cipherText[16] = "no";
  unsigned bits = method == AES_METHOD ? AesEntryBits(&method) : 0;
  if (bits) snprintf(cipherText, sizeof cipherText, "AES-%u", bits);
  else if (e.flags & 1) snprintf(cipherText, sizeof cipherText, "yes");
  fprintf(listing.out, "%10" PRIu64 " %10" PRIu64 "  %-8s  %04u-%02u-%02u %02u:%02u:%02u  %-9s  %s\n", e.uncompressedSize,
          e.compressedSize, MethodName(method, methodText, sizeof methodText), (e.modDate >> 9) + 1980,
          (e.modDate >> 5) & 15, e.modDate & 31, e.modTime >> 11, (e.modTime >> 5) & 63, (e.modTime & 31) * 2,
          cipherText, OneLine(ctx.entryName).c_str());
  IsSeparator(ctx.entryName[TextLength(ctx.entryName) - 1]) ? listing.folders++ : listing.files++;
  listing.total += e.uncompressedSize;
  listing.packed += e.compressedSize;
  return 1;
}

int ListSelfExtractor(const char* path, const char* name, FILE* out) {
  SfxHeader h;
  FILE* file = OpenSelfExtractorFile(path);
  if (!file || !FindSfxHeader(path, &h)) {
    if (file) fclose(file);
    ShowMessage(HEADER_CORRUPT_TEXT, MB_ICONERROR);
    return 2;
  }
  // The start-up's own checks first, so a file the self-extractor refuses shows the
  // message its user would see.
  int code = OpenSelfExtractor(path);
  BuildCrcTable();
  AssembleSignatures();
  fprintf(out, "Self-extractor:  %s\n", name);
  PrintSettings(file, h, out);
  fclose(file);
  if (code == 0) {
    // The entries as a test run meets them, each listed and its data passed over.
    fprintf(out, "\n      Size     Packed  Method    Date       Time      Encrypted  Name\n");
    listing = {out, 0, 0, 0, 0};
    code = RunTest();
    listing.out = nullptr;
    if (code == 0)
      fprintf(out, "%10llu %10llu  %u file%s, %u folder%s\n", (unsigned long long)listing.total,
              (unsigned long long)listing.packed, listing.files, listing.files == 1 ? "" : "s", listing.folders,
              listing.folders == 1 ? "" : "s");
  }
  CloseSelfExtractor();
  // A listing asks nothing, so nothing in it is the user's cancel: a disk it could not
  // get stops it as an error.
  return code ? 2 : 0;
}
