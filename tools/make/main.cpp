// brivel-make: stub + ZIP archive (or a folder) + options -> finished Brivel self-extractor.
#include <errno.h>
#include <algorithm>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "folder_source.h"
#include "output_file.h"
#include "pe_image.h"
#include "platform.h"
#include "result_check.h"
#include "seal.h"
#include "span_set.h"
#include "console/disk_set.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "stub/sfx_header.h"
#include "zip_source.h"

namespace {

// Where each stub is looked for when --stub is not given: an environment variable, then
// beside brivel-make and where a build tree or an installation puts it.
struct StubPlace {
  const char *name;
  const char *variable;
  const char *folder;
};
const StubPlace STUB_X86 = {"brivel-sfx.exe", "BRIVEL_STUB", "win32"};
const StubPlace STUB_X64 = {"brivel-sfx64.exe", "BRIVEL_STUB64", "win64"};

const char USAGE[] =
    "Usage: brivel-make -o OUTPUT [options] SOURCE\n"
    "\n"
    "Makes a Brivel self-extractor: the stub, an options block and SOURCE, which is a ZIP\n"
    "archive or a folder (compressed into a ZIP archive, entries in name order).\n"
    "\n"
    "  -o, --output FILE    the self-extractor to write (required)\n"
    "  --stub FILE          the stub; default: $BRIVEL_STUB, else brivel-sfx.exe beside\n"
    "                       brivel-make, in ../win32, ../../win32 (a build tree) or\n"
    "                       ../share/brivel (an installation) relative to it\n"
    "  --x64                the 64-bit stub: $BRIVEL_STUB64, else brivel-sfx64.exe beside\n"
    "                       brivel-make, in ../win64, ../../win64 or ../share/brivel (for\n"
    "                       Windows without 32-bit support)\n"
    "  --folder TEXT        default unzip folder, at most 260 bytes (\".\" = the\n"
    "                       self-extractor's own folder; none: a temporary folder)\n"
    "  --message TEXT       start-up message, at most 513 bytes\n"
    "  --title TEXT         title of the start-up message and dialog, at most 64 bytes\n"
    "  --info TEXT          text shown by the \"-info\" switch, at most 511 bytes\n"
    "  --overwrite          \"Overwrite files without prompting\" starts checked\n"
    "  --encrypted          ask for the password before unzipping (set by itself when\n"
    "                       the archive holds encrypted entries)\n"
    "  --auto               unattended: the dialog unzips at once and closes after success\n"
    "                       (\"/noauto\" on the self-extractor's command line turns it off)\n"
    "  --crc-skips-headers  the integrity CRC starts after the PE headers, so that the\n"
    "                       finished file can be signed (Authenticode changes the PE\n"
    "                       headers; without this a signed file fails its integrity check)\n"
    "  --sign-ready         the same, for a file to be signed after building; prints how\n"
    "                       to sign it\n"
    "  --spanned            the archive spans several removable disks\n"
    "  --span-exe           the disks of a spanned set hold .EXE files (else .ZIP files)\n"
    "  --span-size SIZE     write a spanned set for disks of SIZE bytes (K and M suffixes:\n"
    "                       1440K): OUTPUT's folder gets one folder per disk, disk1,\n"
    "                       disk2, ..., each with that disk's file, named like OUTPUT with\n"
    "                       the extension .EXE or .ZIP; the label each disk must carry is\n"
    "                       printed. Implies --spanned\n"
    "  --caption            the dialog's caption is the title (or \"Setup\" without one)\n"
    "  --startup-ask        the start-up message asks Yes/No; No ends the program\n"
    "  --startup-okcancel   with --startup-ask: OK/Cancel instead of Yes/No\n"
    "  --allow-ansi-names   accept entry names beyond ASCII not marked as UTF-8, as they\n"
    "                       are: they must already be in the end users' ANSI code page\n"
    "  --password TEXT      the password of the encrypted entries, for checking their\n"
    "                       data too; it is neither stored nor shown\n"
    "  -h, --help           show this help\n"
    "\n"
    "The texts are stored as typed, in UTF-8 (refused when not valid UTF-8), and shown as\n"
    "typed on any system; the options block (all four texts and five terminators) holds\n"
    "at most 1256 bytes.\n"
    "Exit status: 0 done, 2 refused (one message on stderr, no output file left).\n"
    "\n"
    "Entry names are checked before anything is written; one message lists every name\n"
    "the self-extractor would refuse or Windows could not create: \"..\", absolute and\n"
    "drive names, the characters < > : \" | ? * and control characters, a name part\n"
    "ending in a dot or a blank, device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also\n"
    "with an extension), names too long to join with an unzip folder of 64 characters\n"
    "within 259 characters (247 for a folder), names differing only in letter case, and\n"
    "names beyond ASCII not marked as UTF-8 (folder names are written in UTF-8).\n"
    "\n"
    "Before the file is put in place it is read back as the self-extractor reads it: every\n"
    "entry's local header and data descriptor must agree with its central record (name,\n"
    "flags, method, CRC, sizes), a folder entry must carry no data, and every entry's data\n"
    "must give its CRC and sizes (encrypted entries' data only with --password). A source\n"
    "without entries is refused.\n";

struct MakeSettings {
  std::string output;
  std::string stub;
  std::string source;
  std::string folder, message, title, info;
  std::string spanSize;  // empty: one self-extractor, not a set of disks
  std::string password;  // for the check of encrypted entries only; wiped after it
  uint32_t flags;
  uint32_t extensions;  // SFXX_ bits
  bool help;
  bool allowAnsiNames;
  bool x64;
  bool signReady;
};

struct FlagSwitch {
  const char *name;
  uint32_t flag;
};

const FlagSwitch FLAG_SWITCHES[] = {
    {"--overwrite", SFXF_OVERWRITE},
    {"--encrypted", SFXF_ENCRYPTED},
    {"--auto", SFXF_AUTO},
    {"--crc-skips-headers", SFXF_CRC_SKIPS_HEADERS},
    {"--sign-ready", SFXF_CRC_SKIPS_HEADERS},
    {"--spanned", SFXF_SPANNED},
    {"--span-exe", SFXF_SPAN_EXE},
    {"--caption", SFXF_CAPTION},
    {"--startup-ask", SFXF_STARTUP_ASK},
    {"--startup-okcancel", SFXF_STARTUP_OKCANCEL},
};

struct TextOption {
  const char *name;
  std::string MakeSettings::*field;
  size_t limit;  // characters; 0 = a path, no limit of its own
};

const TextOption TEXT_OPTIONS[] = {
    {"--output", &MakeSettings::output, 0},
    {"--stub", &MakeSettings::stub, 0},
    {"--folder", &MakeSettings::folder, FOLDER_LIMIT},
    {"--message", &MakeSettings::message, STARTUP_MESSAGE_LIMIT},
    {"--title", &MakeSettings::title, TITLE_LIMIT},
    {"--info", &MakeSettings::info, INFO_LIMIT},
    {"--span-size", &MakeSettings::spanSize, 0},
    {"--password", &MakeSettings::password, 0},
};

// The texts go into the file as they were typed: in UTF-8, marked so in the header when
// one of them holds characters beyond ASCII, so that the self-extractor shows them as
// typed on any system. Bytes that are not UTF-8 could only be shown as other characters.
bool ChooseTextEncoding(MakeSettings &s, std::string &error) {
  s.extensions = 0;
  for (const TextOption &t : TEXT_OPTIONS) {
    if (!t.limit) continue;  // not one of the five texts
    const std::string &text = s.*t.field;
    int valid;
    Utf16Length(text.c_str(), &valid);
    if (!valid) {
      error = std::string("the text of ") + t.name + " is not valid UTF-8; give it as UTF-8 text";
      return false;
    }
    if (std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) >= 0x80; }))
      s.extensions |= SFXX_UTF8_TEXTS;
  }
  return true;
}

bool ParseCommandLine(int argc, char **argv, MakeSettings &s, std::string &error) {
  s.flags = 0;
  s.help = false;
  s.allowAnsiNames = false;
  s.x64 = false;
  s.signReady = false;
  bool sourceGiven = false, optionsEnded = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (sourceGiven) {
        error = "more than one SOURCE given (" + s.source + ", " + arg + ")";
        return false;
      }
      s.source = arg;
      sourceGiven = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      s.help = true;
      return true;
    }
    if (arg == "-o") arg = "--output";
    if (arg == "--allow-ansi-names") {
      s.allowAnsiNames = true;
      continue;
    }
    bool known = arg == "--x64";
    if (known) s.x64 = true;
    if (arg == "--sign-ready") s.signReady = true;
    for (const FlagSwitch &f : FLAG_SWITCHES) {
      if (arg == f.name) {
        s.flags |= f.flag;
        known = true;
      }
    }
    for (const TextOption &t : TEXT_OPTIONS) {
      std::string name = t.name;
      std::string value;
      if (arg == name) {
        if (i + 1 >= argc) {
          error = "option " + name + " needs a value";
          return false;
        }
        value = argv[++i];
      } else if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        value = arg.substr(name.size() + 1);
      } else {
        continue;
      }
      if (t.limit && value.size() > t.limit) {
        error = "the text of " + name + " is " + std::to_string(value.size()) + " characters long; at most " +
                std::to_string(t.limit) + " are allowed";
        return false;
      }
      s.*t.field = value;
      if (t.field == &MakeSettings::title) s.flags |= SFXF_TITLE;
      known = true;
    }
    if (!known) {
      error = "unknown option " + arg + " (brivel-make --help lists them)";
      return false;
    }
  }
  if (!ChooseTextEncoding(s, error)) return false;
  if (s.output.empty()) {
    error = "no output given (-o OUTPUT; brivel-make --help shows the usage)";
    return false;
  }
  if (!sourceGiven || s.source.empty()) {
    error = "no SOURCE given (a ZIP archive or a folder; brivel-make --help shows the usage)";
    return false;
  }
  return true;
}

bool IsFile(const std::string &path) {
  PathFacts facts;
  return ReadFacts(path, facts) && facts.isFile;
}

// The stub named on the command line, else the one its environment variable names, else
// one beside this program, where a build tree puts it (BUILD/win32 or BUILD/win64, with
// brivel-make in BUILD or BUILD/tools/make), or where an installation puts it
// (PREFIX/share/brivel, with brivel-make in PREFIX/bin).
bool FindStub(std::string &stub, const StubPlace &place, std::string &error) {
  if (!stub.empty()) return true;
  std::string fromEnvironment = EnvironmentText(place.variable);
  if (!fromEnvironment.empty()) {
    stub = fromEnvironment;
    return true;
  }
  const std::string folder = place.folder;
  std::string dir = ProgramFolder();
  if (!dir.empty()) {
    for (const std::string &relative :
         {std::string(), "../" + folder + "/", "../../" + folder + "/", std::string("../share/brivel/")}) {
      std::string candidate = dir + relative + place.name;
      if (IsFile(candidate)) {
        stub = candidate;
        return true;
      }
    }
  }
  error = std::string("no stub found: give --stub FILE or set ") + place.variable + " (looked for " + place.name +
          " beside brivel-make, in ../" + folder + ", ../../" + folder + " and ../share/brivel)";
  return false;
}

// Five NUL-terminated strings: folder, one the stub skips, message, title, info.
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
                      std::string &error) {
  uint64_t payloadSize = file.size() - optionsOffset;
  uint64_t paddedEnd = optionsOffset + AlignUp(payloadSize, stub.fileAlignment);
  if (paddedEnd > 0xFFFFFFFF) {
    error = "the self-extractor would be larger than 4 GiB";
    return false;
  }
  file.resize(paddedEnd, 0);
  if (!AddPayloadSection(stub, file, optionsOffset, uint32_t(payloadSize), error)) return false;
  FillHeader(&file[stub.headerOffset], coveredLength, optionsOffset, endRecordOffset, totalSize, flags, extensions,
             stub.entryPoint);
  return SealImage(stub, file, coveredLength, (flags & SFXF_CRC_SKIPS_HEADERS) != 0, error);
}

// Writes the finished file beside the output under a temporary name and reads it back
// there; it takes the output's name only when place is set and it passes.
bool WriteChecked(const MakeSettings &s, const Bytes &file, bool place, std::string &error) {
  std::string temporary;
  if (!WriteTemporaryFile(s.output, file, temporary, error)) return false;
  bool ok = CheckResult(file, temporary, s.source, s.password, error);
  if (ok && place) return MoveIntoPlace(temporary, s.output, error);
  RemoveFile(temporary);
  return ok;
}

// A spanned set: disk 1's self-extractor finished like a single one (payload section,
// header, CRC and checksum), and every disk's file written into its own folder.
bool WriteDiskSet(const MakeSettings &s, const StubImage &stub, const Bytes &file, uint32_t optionsOffset,
                  uint32_t coveredLength, uint32_t totalSize, uint32_t flags, std::string &error) {
  uint64_t spanSize;
  if (!ParseSpanSize(s.spanSize, spanSize, error)) return false;
  bool exeDisks = (flags & SFXF_SPAN_EXE) != 0;
  DiskSet set;
  if (!SplitIntoDisks(file, optionsOffset, coveredLength, stub.fileAlignment, spanSize, exeDisks, set, error))
    return false;
  Bytes &exe = set.firstExe;
  if (!AddPayloadSection(stub, exe, optionsOffset, set.firstPayload, error)) return false;
  // The end record lies on the last disk: the self-extractor does not look for it.
  FillHeader(&exe[stub.headerOffset], coveredLength, optionsOffset, 0, totalSize, flags, s.extensions,
             stub.entryPoint);
  if (!SealImage(stub, exe, coveredLength, (flags & SFXF_CRC_SKIPS_HEADERS) != 0, error)) return false;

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

bool MakeSelfExtractor(MakeSettings &s, std::string &error) {
  Bytes options;
  if (!BuildOptionsBlock(s, options, error)) return false;
  StubImage stub;
  if (!FindStub(s.stub, s.x64 ? STUB_X64 : STUB_X86, error) || !LoadStub(s.stub, stub, error)) return false;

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
  uint32_t endRecordOffset = 0;
  PathFacts sourceFacts;
  if (!ReadFacts(s.source, sourceFacts)) {
    error = "cannot read " + s.source + ": " + ErrorText(errno);
    return false;
  }
  if (sourceFacts.isFolder) {
    if (!ZipFolder(s.source, zip, endRecordOffset, error)) return false;
  } else {
    Bytes source;
    if (!ReadWholeFile(s.source, source, error) || !JoinSplitArchive(s.source, source, error) ||
        !CopyZipArchive(source, s.source, zip, endRecordOffset, error))
      return false;
  }
  if (zip.entryCount == 0) {
    error = "nothing to pack: " + s.source + " holds no files or folders";
    return false;
  }
  if (zip.totalSize > 0xFFFFFFFF) {
    error = "the entries add up to 4 GiB or more, more than the self-extractor can count";
    return false;
  }

  uint32_t flags = s.flags | (zip.encrypted ? uint32_t(SFXF_ENCRYPTED) : 0u);
  uint32_t totalSize = uint32_t(zip.totalSize);
  const uint32_t DISK_FLAGS = SFXF_SPANNED | SFXF_SPAN_EXE;
  if (s.spanSize.empty() && !(flags & DISK_FLAGS))
    return FinishSingleFile(stub, file, optionsOffset, coveredLength, endRecordOffset, totalSize, flags, s.extensions, error) &&
           WriteChecked(s, file, true, error);

  // A self-extractor for disks asks for them from its start: it is read back in the
  // single-file form, which holds the same archive.
  Bytes single = file;
  if (!FinishSingleFile(stub, single, optionsOffset, coveredLength, endRecordOffset, totalSize, flags & ~DISK_FLAGS, s.extensions,
                        error) ||
      !WriteChecked(s, single, false, error))
    return false;
  Bytes().swap(single);
  if (!s.spanSize.empty())
    return WriteDiskSet(s, stub, file, optionsOffset, coveredLength, totalSize, flags | SFXF_SPANNED, error);
  return FinishSingleFile(stub, file, optionsOffset, coveredLength, endRecordOffset, totalSize, flags, s.extensions, error) &&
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
