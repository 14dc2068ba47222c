// brivel-extract -l: the view a person wants before sending a self-extractor out. The
// settings and the entries are read straight from the file, so a damaged file is still
// shown as far as it can be; the checks the self-extractor makes at start-up run through
// the engine's own start-up and report with its texts.
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "console/console.h"
#include "inflate/crc.h"
#include "platform/little_endian.h"
#include "platform/text.h"
#include "resources/messages.h"
#include "stub/abort.h"
#include "stub/sfx_header.h"
#include "ui/ui_ops.h"
#include "unzip/context.h"
#include "unzip/io.h"

namespace {

const uint8_t LOCAL_SIGNATURE[4] = {'P', 'K', 3, 4};
const uint8_t CENTRAL_SIGNATURE[4] = {'P', 'K', 1, 2};
const uint8_t END_SIGNATURE[4] = {'P', 'K', 5, 6};
const uint8_t SPAN_MARKER_SIGNATURE[4] = {'P', 'K', '0', '0'};
const uint8_t SPANNING_SIGNATURE[4] = {'P', 'K', 7, 8};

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

uint64_t FileSize(FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return 0;
  off_t size = ftello(file);
  return size < 0 ? 0 : (uint64_t)size;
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

// The options block's five strings; false when it is damaged as the start-up would find it.
bool ReadOptionsBlock(FILE* file, const SfxHeader& h, std::vector<std::string>& texts) {
  if (h.optionsOffset == 0) {
    texts.assign(5, std::string());
    return true;
  }
  if (h.coveredLength < h.optionsOffset || h.coveredLength - h.optionsOffset > OPTIONS_LIMIT) return false;
  std::vector<char> block(h.coveredLength - h.optionsOffset);
  if (!ReadAt(file, h.optionsOffset, block.data(), block.size())) return false;
  static const uint32_t limits[5] = {FOLDER_LIMIT, OPTIONS_LIMIT, STARTUP_MESSAGE_LIMIT, TITLE_LIMIT, INFO_LIMIT};
  size_t at = 0;
  for (uint32_t limit : limits) {
    size_t end = at;
    while (end < block.size() && block[end]) end++;
    if (end == block.size() || end - at > limit) return false;
    texts.push_back(std::string(block.data() + at, end - at));
    at = end + 1;
  }
  return true;
}

// The integrity CRC as start-up computes it: the covered part, the crc field after the
// first marker read as 0, from the section table on when the headers are skipped.
bool CoveredCrc(FILE* file, const SfxHeader& h, uint32_t sectionTable, uint32_t* crc) {
  if (h.coveredLength == 0) return false;
  std::vector<uint8_t> block(h.coveredLength);
  if (!ReadAt(file, 0, block.data(), block.size())) return false;
  static const uint8_t marker[8] = SFX_MARKER_BYTES;
  size_t at = 0;
  while (at + 12 <= block.size() && memcmp(block.data() + at, marker, 8) != 0) at++;
  if (at + 12 > block.size()) return false;
  memset(block.data() + at + 8, 0, 4);
  uint32_t start = (h.flags & SFXF_CRC_SKIPS_HEADERS) ? sectionTable : 0;
  if (start > block.size()) return false;
  *crc = CrcOfBlock(block.data() + start, (uint32_t)(block.size() - start));
  return true;
}

// A text of the options block, or a word for none.
std::string Shown(const std::string& text) { return text.empty() ? "(none)" : OneLine(text); }

void PrintSettings(FILE* file, const SfxHeader& h, FILE* out) {
  uint32_t entryPoint, sectionTable;
  std::string kind = StubKind(file, &entryPoint, &sectionTable);
  uint32_t stubSize = h.optionsOffset ? h.optionsOffset : h.coveredLength;
  fprintf(out, "Stub:            %s, %u bytes\n", kind.c_str(), stubSize);
  fprintf(out, "Flags:           %s\n", FlagNames(h.flags).c_str());
  std::vector<std::string> texts;
  if (ReadOptionsBlock(file, h, texts)) {
    const std::string& folder = texts[0];
    fprintf(out, "Default folder:  %s\n", folder.empty() ? "(none: a temporary folder)"
                                        : folder == "." ? ". (the self-extractor's own folder)"
                                                        : OneLine(folder).c_str());
    fprintf(out, "Title:           %s%s\n", Shown(texts[3]).c_str(),
            !texts[3].empty() && !(h.flags & SFXF_TITLE) ? " (not used: no title flag)" : "");
    fprintf(out, "Message:         %s\n", Shown(texts[2]).c_str());
    fprintf(out, "Info text:       %s\n", Shown(texts[4]).c_str());
  } else {
    fprintf(out, "Options block:   damaged\n");
  }
  if (h.crc == 0) {
    fprintf(out, "Integrity CRC:   none (not checked)\n");
  } else {
    uint32_t crc = 0;
    bool read = CoveredCrc(file, h, sectionTable, &crc);
    fprintf(out, "Integrity CRC:   %08X, %s", h.crc,
            !read ? "cannot be computed (the covered part is damaged)" : crc == h.crc ? "holds" : "does not hold");
    if (read && crc != h.crc) fprintf(out, " (the file gives %08X)", crc);
    fprintf(out, "\n");
  }
  uint8_t signature[4];
  if (h.endRecordOffset == 0 || (h.flags & SFXF_SPANNED)) fprintf(out, "End record:      not checked\n");
  else
    fprintf(out, "End record:      at %u, %s\n", h.endRecordOffset,
            ReadAt(file, h.endRecordOffset, signature, 4) && memcmp(signature, END_SIGNATURE, 4) == 0
                ? "found" : "missing");
  fprintf(out, "Entry point:     %08X, %s\n", h.entryPoint, entryPoint == h.entryPoint ? "matches" : "differs");
  fprintf(out, "Complete:        %s\n", h.completeWord ? "yes" : "no (never finished by a builder)");
  fprintf(out, "Total size:      %u bytes\n", h.totalSize);
}

const char* MethodName(uint16_t method, char* buffer, size_t size) {
  if (method == 0) return "stored";
  if (method == 8) return "deflated";
  snprintf(buffer, size, "method %u", method);
  return buffer;
}

// A damaged record: the text extraction shows at this point (when the engine is ready,
// its texts loaded), then where the walk stopped. Always the exit code 2.
bool engineReady;

int Damaged(int readError, uint64_t offset, const char* what) {
  if (engineReady) {
    AbortContext previous = AbortPoint;
    if (ARM_ABORT_POINT() == 0) {
      if (readError) ReadError(readError);
      FatalError(GetMessageText(31));
    }
    AbortPoint = previous;
  }
  fprintf(stderr, "brivel-extract: the archive is damaged at offset %llu: %s\n", (unsigned long long)offset, what);
  return 2;
}

// The entries front to back from the local headers, as the self-extractor walks them.
int PrintEntries(FILE* file, const SfxHeader& h, FILE* out) {
  uint64_t size = FileSize(file);
  uint64_t at = h.coveredLength;
  bool spanned = (h.flags & SFXF_SPANNED) != 0;
  unsigned files = 0, folders = 0;
  uint64_t total = 0, packed = 0;
  fprintf(out, "\n      Size     Packed  Method    Date       Time      Encrypted  Name\n");
  for (;;) {
    uint8_t signature[4];
    if (!ReadAt(file, at, signature, 4)) return Damaged(9, at, "the file ends before the end record");
    at += 4;
    if (memcmp(signature, LOCAL_SIGNATURE, 4) == 0) {
      uint8_t l[26];
      if (!ReadAt(file, at, l, sizeof l)) return Damaged(4, at, "a local header is cut short");
      uint16_t flags = Get16(l + 2), method = Get16(l + 4), time = Get16(l + 6), date = Get16(l + 8);
      uint32_t compressed = Get32(l + 14), uncompressed = Get32(l + 18);
      uint16_t nameLength = Get16(l + 22), extraLength = Get16(l + 24);
      std::string name(nameLength, '\0');
      if (!ReadAt(file, at + 26, &name[0], nameLength)) return Damaged(1, at, "an entry name is cut short");
      at += 26 + nameLength + extraLength + compressed + ((flags & 8) ? 16 : 0);
      if (at > size) return Damaged(2, at, ("the data of " + name + " runs past the end of the file").c_str());
      char methodText[16];
      fprintf(out, "%10u %10u  %-8s  %04u-%02u-%02u %02u:%02u:%02u  %-9s  %s\n", uncompressed, compressed,
              MethodName(method, methodText, sizeof methodText), (date >> 9) + 1980, (date >> 5) & 15, date & 31,
              time >> 11, (time >> 5) & 63, (time & 31) * 2, (flags & 1) ? "yes" : "no", OneLine(name).c_str());
      bool folder = !name.empty() && IsSeparator(name.back());
      folder ? folders++ : files++;
      total += uncompressed;
      packed += compressed;
    } else if (memcmp(signature, CENTRAL_SIGNATURE, 4) == 0) {
      if (spanned) break;
      uint8_t c[42];
      if (!ReadAt(file, at, c, sizeof c)) return Damaged(6, at, "a central directory record is cut short");
      at += 42 + Get16(c + 24) + Get16(c + 26) + Get16(c + 28);
    } else if (memcmp(signature, END_SIGNATURE, 4) == 0) {
      uint8_t e[18];
      if (!ReadAt(file, at, e, sizeof e)) return Damaged(7, at, "the end record is cut short");
      break;
    } else if (memcmp(signature, SPAN_MARKER_SIGNATURE, 4) == 0 ||
               (spanned && memcmp(signature, SPANNING_SIGNATURE, 4) == 0)) {
      // passed over, as the self-extractor does
    } else {
      return Damaged(0, at - 4, "no ZIP record starts here");
    }
  }
  fprintf(out, "%10llu %10llu  %u file%s, %u folder%s\n", (unsigned long long)total, (unsigned long long)packed,
          files, files == 1 ? "" : "s", folders, folders == 1 ? "" : "s");
  return 0;
}

}  // namespace

int ListSelfExtractor(const char* path, FILE* out) {
  SfxHeader h;
  if (!FindSfxHeader(path, &h)) {
    ShowMessage(HEADER_CORRUPT_TEXT, SFX_CAPTION, MB_ICONERROR, 0);
    return 2;
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    ShowMessage(HEADER_CORRUPT_TEXT, SFX_CAPTION, MB_ICONERROR, 0);
    return 2;
  }
  // The start-up's own checks first, so a file the self-extractor refuses shows the
  // message its user would see.
  int code = OpenSelfExtractor(path);
  engineReady = code == 0;
  BuildCrcTable();
  fprintf(out, "Self-extractor:  %s\n", path);
  PrintSettings(file, h, out);
  int walk = PrintEntries(file, h, out);
  fclose(file);
  CloseSelfExtractor();
  return code ? code : walk;
}
