// brivel-make's command line: the option table and its parsing.
#include "settings.h"

#include <algorithm>

#include "case_fold.h"
#include "password_source.h"
#include "file_packing.h"
#include "platform/utf8.h"
#include "stub/sfx_header.h"

extern const char USAGE[] =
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
    "  --encrypt aes256     encrypt every file of a folder SOURCE with AES (WinZip's\n"
    "                       AE-2; also aes128, aes192), each with a random salt; the\n"
    "                       self-extractor asks for the password. The password comes\n"
    "                       from one of these two, and must be printable ASCII:\n"
    "  --password-file FILE the password is FILE's first line (also to check an\n"
    "                       archive's encrypted entries, as --password does)\n"
    "  --password-env NAME  the password is the value of the environment variable NAME\n"
    "  --run \"PROGRAM [ARGUMENTS]\"\n"
    "                       after a run that wrote every entry, PROGRAM's own file too,\n"
    "                       start PROGRAM (a file entry of the archive) in the unzip folder,\n"
    "                       wait for it and end with its exit code; arguments after \"--\"\n"
    "                       on the self-extractor's command line follow ARGUMENTS\n"
    "  --temp               with --run: unzip without asking into a new private folder\n"
    "                       under the user's temporary folder, removed after PROGRAM ends\n"
    "  --wait WHAT          with --run: what the self-extractor waits for before it ends\n"
    "                       (and removes the --temp folder): tree, PROGRAM and every\n"
    "                       process it started (the default with --temp), or program,\n"
    "                       PROGRAM alone (the default without --temp)\n"
    "  --admin              the finished file asks Windows for administrator rights; with\n"
    "                       --run it needs --temp or --folder with a full path\n"
    "  --no-zone            the files written do not get the zone of a downloaded\n"
    "                       self-extractor (its Zone.Identifier, which they get otherwise)\n"
    "  --icon FILE.ico      the finished file's icon: every image of FILE.ico\n"
    "  --level N            how hard a folder SOURCE's files are compressed: 1 (fastest)\n"
    "                       to 12 (smallest, the default); 0 stores them\n"
    "  --layout KIND        where the options and the archive go: section (in a section\n"
    "                       of the image, as mapped by Windows), overlay (after the\n"
    "                       image, never mapped) or auto (the default: overlay for a\n"
    "                       payload over 256 MiB)\n"
    "  --version-info KEY=VALUE\n"
    "                       version information shown by Windows (repeatable): KEY is\n"
    "                       ProductName, CompanyName, FileDescription, FileVersion,\n"
    "                       ProductVersion, LegalCopyright or OriginalFilename\n"
    "  -h, --help           show this help\n"
    "  --version            show brivel-make's version\n"
    "\n"
    "The texts are stored as typed, in UTF-8 (refused when not valid UTF-8), and shown as\n"
    "typed on any system; the options block (all four texts and five terminators) holds\n"
    "at most 1256 bytes.\n"
    "Exit status: 0 done, 2 refused (one message on stderr, no output file left).\n"
    "A folder's files are compressed on one thread per processor ($BRIVEL_MAKE_THREADS sets\n"
    "another number, 1 to 64), the same archive for any number.\n"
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
    "must give its CRC and sizes (encrypted entries' data only with a password). A source\n"
    "without entries is refused.\n"
    "\n"
    "An installer: unpacked into a private temporary folder, setup.exe started there with\n"
    "its arguments, the folder removed when it ends:\n"
    "  brivel-make -o setup.exe --run \"setup.exe /quiet\" --temp --icon app.ico \\\n"
    "    --version-info ProductName=Example --version-info FileVersion=1.2.0.0 dist/\n";

namespace {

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
    {"--encrypt", &MakeSettings::encrypt, 0},
    {"--password-file", &MakeSettings::passwordFile, 0},
    {"--password-env", &MakeSettings::passwordEnv, 0},
    {"--icon", &MakeSettings::icon, 0},
    {"--layout", &MakeSettings::layout, 0},
};

// The strings of a version resource that Windows shows (file properties, download prompts).
const char *const VERSION_KEYS[] = {"ProductName",    "CompanyName",    "FileDescription", "FileVersion",
                                    "ProductVersion", "LegalCopyright", "OriginalFilename"};
const size_t VERSION_VALUE_LIMIT = 255;

bool TakeVersionInfo(const std::string &pair, MakeSettings &s, std::string &error) {
  size_t equals = pair.find('=');
  std::string key = pair.substr(0, equals);
  bool known = false;
  for (const char *k : VERSION_KEYS) known = known || key == k;
  if (equals == std::string::npos || !known) {
    error = "--version-info takes KEY=VALUE with KEY one of ProductName, CompanyName, FileDescription, "
            "FileVersion, ProductVersion, LegalCopyright, OriginalFilename (not \"" + pair + "\")";
    return false;
  }
  std::string value = pair.substr(equals + 1);
  int valid;
  Utf16Length(value.c_str(), &valid);
  if (!valid || value.size() > VERSION_VALUE_LIMIT ||
      std::any_of(value.begin(), value.end(), [](char c) { return uint8_t(c) < 0x20; })) {
    error = "the value of --version-info " + key + " must be UTF-8 text of at most " +
            std::to_string(VERSION_VALUE_LIMIT) + " bytes without control characters";
    return false;
  }
  for (auto &known : s.versionInfo) {
    if (known.first == key) {
      error = "--version-info " + key + " is given twice";
      return false;
    }
  }
  s.versionInfo.emplace_back(key, value);
  return true;
}

// PROGRAM is the first word (or a quoted text) of --run, ARGUMENTS the rest. PROGRAM must
// be a path inside the unzip folder: which archive entry it names is checked once the
// archive is read.
bool SplitRunCommand(const std::string &command, MakeSettings &s, std::string &error) {
  size_t start = command.find_first_not_of(' ');
  if (start == std::string::npos) {
    error = "--run needs a program: --run \"PROGRAM [ARGUMENTS]\"";
    return false;
  }
  size_t end;
  if (command[start] == '"') {
    end = command.find('"', start + 1);
    if (end == std::string::npos) {
      error = "the program of --run has no closing quote";
      return false;
    }
    s.runProgram = command.substr(start + 1, end - start - 1);
    end++;
  } else {
    end = command.find(' ', start);
    if (end == std::string::npos) end = command.size();
    s.runProgram = command.substr(start, end - start);
  }
  size_t rest = command.find_first_not_of(' ', end);
  s.runArguments = rest == std::string::npos ? "" : command.substr(rest);
  const std::string &p = s.runProgram;
  int valid;
  Utf16Length(command.c_str(), &valid);
  if (!valid || std::any_of(command.begin(), command.end(), [](char c) { return uint8_t(c) < 0x20; })) {
    error = "the text of --run must be UTF-8 text without control characters";
    return false;
  }
  if (p.empty() || p[0] == '/' || p[0] == '\\' || p.find(':') != std::string::npos) {
    error = "the program of --run must be a path inside the unzip folder, not \"" + p +
            "\" (no drive, no absolute path)";
    return false;
  }
  size_t part = 0;
  while (part <= p.size()) {
    size_t next = p.find_first_of("/\\", part);
    if (next == std::string::npos) next = p.size();
    if (p.compare(part, next - part, "..") == 0 && next - part == 2) {
      error = "the program of --run must not leave the unzip folder (\"" + p + "\" has a \"..\" part)";
      return false;
    }
    part = next + 1;
  }
  // Only a program file: Windows would hand a script to a command interpreter.
  if (p.size() < 5 || CaseKeyOfName(p.substr(p.size() - 4), false) != CaseKeyOfName(".exe", false)) {
    error = "the program of --run must be a program file ending in .exe, not \"" + p + "\"";
    return false;
  }
  // Stored as the self-extractor joins it to its folder.
  std::replace(s.runProgram.begin(), s.runProgram.end(), '/', '\\');
  if (p.size() > RUN_PROGRAM_LIMIT || s.runArguments.size() > RUN_ARGUMENTS_LIMIT) {
    error = "--run allows a program of at most " + std::to_string(int(RUN_PROGRAM_LIMIT)) +
            " bytes and arguments of at most " + std::to_string(int(RUN_ARGUMENTS_LIMIT));
    return false;
  }
  return true;
}

bool TakeLevel(const std::string &value, MakeSettings &s, std::string &error) {
  bool digits = !value.empty() && value.size() <= 2 &&
                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(value) > STRONGEST_LEVEL) {
    error = "--level takes a whole number from 0 (store the files) to " + std::to_string(STRONGEST_LEVEL) +
            " (the smallest, the default), not \"" + value + "\"";
    return false;
  }
  s.level = std::stoi(value);
  s.levelGiven = true;
  return true;
}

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

}  // namespace

bool ParseCommandLine(int argc, char **argv, MakeSettings &s, std::string &error) {
  s.flags = 0;
  s.help = false;
  s.allowAnsiNames = false;
  s.x64 = false;
  s.signReady = false;
  s.version = false;
  s.level = STRONGEST_LEVEL;
  s.levelGiven = false;
  bool temp = false, admin = false, run = false, noZone = false;
  std::string wait;  // --wait: "program", "tree", or empty for the default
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
    if (arg == "--version") {
      s.version = true;
      return true;
    }
    if (arg == "-o") arg = "--output";
    if (arg == "--temp" || arg == "--admin") {
      (arg == "--temp" ? temp : admin) = true;
      continue;
    }
    if (arg == "--no-zone") {
      noZone = true;
      continue;
    }
    if (arg == "--run" || arg == "--version-info" || arg == "--level" || arg == "--wait" ||
        arg.compare(0, 6, "--run=") == 0 || arg.compare(0, 15, "--version-info=") == 0 ||
        arg.compare(0, 8, "--level=") == 0 || arg.compare(0, 7, "--wait=") == 0) {
      size_t equals = arg.find('=');
      std::string name = arg.substr(0, equals);
      if (equals == std::string::npos && i + 1 >= argc) {
        error = "option " + name + " needs a value";
        return false;
      }
      std::string value = equals == std::string::npos ? argv[++i] : arg.substr(equals + 1);
      if (name == "--run") {
        if (run) {
          error = "--run is given twice";
          return false;
        }
        run = true;
        if (!SplitRunCommand(value, s, error)) return false;
      } else if (name == "--level") {
        if (!TakeLevel(value, s, error)) return false;
      } else if (name == "--wait") {
        if (value != "program" && value != "tree") {
          error = "--wait takes program or tree, not \"" + value + "\"";
          return false;
        }
        wait = value;
      } else if (!TakeVersionInfo(value, s, error)) {
        return false;
      }
      continue;
    }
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
  if (!ChooseTextEncoding(s, error) || !TakePassword(s, error)) return false;
  if (!s.layout.empty() && s.layout != "section" && s.layout != "overlay" && s.layout != "auto") {
    error = "--layout takes section, overlay or auto, not \"" + s.layout + "\"";
    return false;
  }
  if (s.layout == "auto") s.layout.clear();
  if (temp && !run) {
    error = "--temp needs --run: the private folder is removed when the program ends";
    return false;
  }
  if (!wait.empty() && !run) {
    error = "--wait needs --run: it says what the self-extractor waits for";
    return false;
  }
  // An elevated program loads libraries from its own folder: it must not start among what
  // others may have put in the temporary folder's root, beside the downloaded file or in a
  // folder below it. The self-extractor refuses such a file too.
  const std::string &f = s.folder;
  bool fullPath = (f.size() > 2 && f[1] == ':' && (f[2] == '\\' || f[2] == '/')) ||
                  (f.size() > 1 && (f[0] == '\\' || f[0] == '/') && (f[1] == '\\' || f[1] == '/'));
  if (admin && run && !temp && !fullPath) {
    error = "--admin with --run needs --temp (a private folder) or --folder with a full path (such as "
            "C:\\Program Files\\Name): the elevated program must not start in a folder that others can fill";
    return false;
  }
  s.extensions |= (run ? uint32_t(SFXX_RUN) : 0u) | (temp ? uint32_t(SFXX_TEMP) : 0u) |
                  (admin ? uint32_t(SFXX_ADMIN) : 0u) | (noZone ? uint32_t(SFXX_NO_ZONE) : 0u);
  // A private folder is removed when the wait ends, so it waits for every process by
  // default; a program in a folder that stays may leave the installed application running.
  if (run && (wait == "tree" || (temp && wait.empty()))) s.extensions |= SFXX_WAIT_TREE;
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
