// Start-up pieces that run before the dialog: the command line, the options block and
// the self-checks of the self-extractor's own file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string.h>
#include <string>
#include <vector>
#include "unzip/crc.h"
#include "platform/posix/os_test_hooks.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "unzip/context.h"
#include "engine_setup.h"

namespace {

// Each test starts from the same shared state: the header holds only its marker, the title, info
// and folder texts are empty and autoMode is 0. The file at path is written by WriteFile and
// removed again in TearDown.
struct StartTest : ::testing::Test {
  std::string path;
  void SetUp() override {
    PrepareEngine();
    // The record is zeroed before the marker goes in, so a test has to set every other header
    // field it relies on, such as flags, optionsOffset or coveredLength.
    memset(&sfxHeader, 0, sizeof sfxHeader);
    const uint8_t marker[8] = SFX_MARKER_BYTES;
    memcpy(sfxHeader.marker, marker, 8);
    memset(titleText, 0, TITLE_SIZE);
    memset(infoText, 0, INFO_SIZE);
    memset(ctx.unzipFolder, 0, PATH_SIZE);
    autoMode = 0;
    path = testing::TempDir() + "brivel_start_test.bin";
  }
  // Both handles are reset to 0 after release, so the next test's checks, for example that
  // startupMessage stays nullptr, never see a leftover from this one.
  void TearDown() override {
    if (ctx.archive) OsClose(ctx.archive);
    ctx.archive = 0;
    if (startupMessage) OsFree(startupMessage);
    startupMessage = 0;
    remove(path.c_str());
  }
  // The steps under test read through ctx.archive, and CheckEntryPoint reads through ctx.selfPath,
  // so both are pointed at the new file. A failed ASSERT returns from this helper only, not from
  // the test that called it.
  void WriteFile(const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    snprintf(ctx.selfPath, PATH_SIZE, "%s", path.c_str());
    ctx.archive = OsOpenRead(ctx.selfPath, OS_SHARE_DENY_WRITE);
    ASSERT_NE(ctx.archive, OS_FILE_ERROR);
  }
};

// Runs one start-up step under an abort point; returns the unwinding code (0: none)
// and the text shown on the terminal.
int Shown(void (*step)(), std::string* shown = nullptr) {
  // Guarded returns even when the step unwinds, so the capture is always ended and the printed
  // text is collected.
  testing::internal::CaptureStderr();
  int code = Guarded(step);
  std::string text = testing::internal::GetCapturedStderr();
  if (shown) *shown = text;
  return code;
}

// Each string is followed by a NUL. For example, {"a", "b"} gives the 4 bytes 'a', 0, 'b', 0. The
// tests pass five strings in this order: folder, an unused one, message, title and info.
std::vector<uint8_t> Options(const std::vector<std::string>& strings) {
  std::vector<uint8_t> block;
  for (const std::string& s : strings) {
    block.insert(block.end(), s.begin(), s.end());
    block.push_back(0);
  }
  return block;
}

// An unquoted name ends at the first blank, which is skipped, so "sfx.exe /auto" gives "/auto". A
// quoted name ends just after its closing quote and keeps the blank, giving " /auto". An unclosed
// quote or a tab leaves no arguments at all.
TEST(SplitProgramName, ArgumentTextStartsAfterTheName) {
  struct Case { const char* line; const char* arguments; } cases[] = {
      {"sfx.exe /auto", "/auto"},
      {"\"C:\\My Files\\sfx.exe\" /auto", " /auto"},
      {"\"C:\\sfx.exe", ""},
      {"sfx.exe", ""},
      {"sfx.exe\t/auto", ""},  // tabs do not separate
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(SplitProgramName(c.line), c.arguments) << c.line;
}

// The search is case-sensitive and only for "-info", so "/info" and "-INFO" do not count. A folder
// such as my-info-folder does count.
TEST(HasInfoSwitch, FindsTheSwitchAnywhere) {
  struct Case { const char* arguments; int found; } cases[] = {
      {" -info", 1}, {"/auto C:\\my-info-folder", 1}, {"/info", 0}, {"-INFO", 0}, {"-inf", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HasInfoSwitch(c.arguments), c.found) << c.arguments;
}

// The switches are the arguments before the first one whose value is "--", the arguments
// split as Windows programs split them; the rest goes to an installer's program as typed.
TEST(SplitPassedArguments, OursEndAtTheFirstArgumentThatIsTwoHyphens) {
  // The passed column is nullptr when no argument equals "--". The info column is checked on our
  // part after the split, so "-info" placed after "--" goes to the installer and does not count.
  struct Case { const char* line; const char* ours; const char* passed; int info; } cases[] = {
      {"/auto C:\\Out -- /log x", "/auto C:\\Out", "/log x", 0},
      {"\"--\" /x", "", "/x", 0},
      {"/auto\t--\t/log=C:\\my-information.txt", "/auto", "/log=C:\\my-information.txt", 0},
      {"-- -info", "", "-info", 0},
      {"-info -- /x", "-info", "/x", 1},
      {" /auto -- a -- b", " /auto", "a -- b", 0},
      {"/auto --", "/auto", "", 0},
      {"-\"-\" /x", "", "/x", 0},
      {"\"\"-- /x", "", "/x", 0},
      {"/auto \"C:\\My -- Files\" -- /x", "/auto \"C:\\My -- Files\"", "/x", 0},
      {"/auto C:\\dir\\\\ -- /x", "/auto C:\\dir\\\\", "/x", 0},
      // Not "--": a quote after one backslash is part of the value and opens nothing, so the
      // quote after the folder keeps the rest in one argument; "" within quotes is a quote.
      {"/auto \"C:\\dir\\\" -- /x", "/auto \"C:\\dir\\\" -- /x", nullptr, 0},
      {"\\\"--\\\" -info", "\\\"--\\\" -info", nullptr, 1},
      {"\"\"\"--\" -info", "\"\"\"--\" -info", nullptr, 1},
      {"/auto a--b --x --- - \\--", "/auto a--b --x --- - \\--", nullptr, 0},
      {"", "", nullptr, 0},
  };
  for (const Case& c : cases) {
    char arguments[100];
    // The copy is needed because SplitPassedArguments cuts the buffer in place. Afterwards
    // arguments holds only our part, without the blank before "--", so "/auto --" becomes "/auto".
    snprintf(arguments, sizeof arguments, "%s", c.line);
    const char* passed = SplitPassedArguments(arguments);
    EXPECT_STREQ(arguments, c.ours) << c.line;
    EXPECT_STREQ(passed, c.passed) << c.line;
    EXPECT_EQ(HasInfoSwitch(arguments), c.info) << c.line;
  }
}

// /auto or -auto, in any case, sets autoMode. The text after it up to the end of the line becomes
// the folder, blanks included, unless the folder is quoted, in which case "more" is dropped.
// /noauto clears autoMode. A prefix such as "/au" does nothing, and the switch must come first, so
// "/x /auto" does nothing either.
TEST_F(StartTest, CommandLineSetsModeAndFolder) {
  struct Case { const char* arguments; int autoBefore; int autoAfter; const char* folder; } cases[] = {
      {"", 0, 0, "default"},
      {"/auto", 0, 1, "default"},
      {" -AUTO C:\\Temp\\Out", 0, 1, "C:\\Temp\\Out"},
      {"/auto \"C:\\My Files\\Out\" more", 0, 1, "C:\\My Files\\Out"},
      {"/auto C:\\Temp\\My Files plus more", 0, 1, "C:\\Temp\\My Files plus more"},
      {"/noauto", 1, 0, "default"},
      {"/NoAuto", 1, 0, "default"},
      {"-NOAUTO", 1, 0, "default"},
      {"/autorun", 0, 1, "RUN"},
      {"/au", 0, 0, "default"},
      {"/x /auto", 0, 0, "default"},
      {"C:\\a-b /auto", 0, 0, "default"},
  };
  for (const Case& c : cases) {
    char arguments[300];
    snprintf(arguments, sizeof arguments, "%s", c.arguments);
    // The folder is reset on every pass because a line with no folder leaves whatever folder was
    // already there.
    strcpy(ctx.unzipFolder, "default");
    autoMode = c.autoBefore;
    ParseCommandLine(arguments);
    EXPECT_EQ(autoMode, c.autoAfter) << c.arguments;
    EXPECT_STREQ(ctx.unzipFolder, c.folder) << c.arguments;
  }
}

// A 260-character folder is taken and a 261-character one is refused with 0. In both cases
// autoMode is still set, and the old folder is neither cut nor replaced, whether the folder was
// quoted or not.
TEST_F(StartTest, CommandLineFolderTooLongIsRefusedNotCut) {
  const std::string longest = "C:\\" + std::string(257, 'x');  // 260 characters
  struct Case { std::string arguments; int fits; std::string folder; } cases[] = {
      {"/auto " + longest, 1, longest},
      {"/auto \"" + longest + "\" more", 1, longest},
      {"/auto " + longest + "y", 0, "default"},
      {"/auto \"" + longest + "y\"", 0, "default"},
      {"/auto \"" + longest + "y", 0, "default"},
  };
  for (Case& c : cases) {
    strcpy(ctx.unzipFolder, "default");
    autoMode = 0;
    // &c.arguments[0] gives ParseCommandLine a writable buffer, since the parse may change the
    // line.
    EXPECT_EQ(ParseCommandLine(&c.arguments[0]), c.fits) << c.arguments.size();
    EXPECT_EQ(autoMode, 1);
    EXPECT_EQ(ctx.unzipFolder, c.folder) << "nothing is cut or replaced";
  }
}

// The block starts at offset 100, inside the covered length. The second string is read past, and
// the title is taken only when SFXF_TITLE is set, so the pass with flags 0 leaves it empty.
TEST_F(StartTest, OptionsBlockFillsFolderMessageTitleAndInfo) {
  std::vector<uint8_t> file(100, 'x');
  std::vector<uint8_t> block = Options({"C:\\Out", "skipped", "Hello", "My title", "-win32 -le -overwrite"});
  file.insert(file.end(), block.begin(), block.end());
  WriteFile(file);
  sfxHeader.optionsOffset = 100;
  sfxHeader.coveredLength = (uint32_t)file.size();
  for (uint32_t flags : {0u, (uint32_t)SFXF_TITLE}) {
    sfxHeader.flags = flags;
    memset(titleText, 0, TITLE_SIZE);
    ASSERT_EQ(Shown(ReadOptions), 0);
    EXPECT_STREQ(ctx.unzipFolder, "C:\\Out");
    ASSERT_NE(startupMessage, nullptr);
    EXPECT_STREQ(startupMessage, "Hello");
    EXPECT_STREQ(titleText, flags ? "My title" : "");
    EXPECT_STREQ(infoText, "-win32 -le -overwrite");
    // startupMessage is allocated by ReadOptions. It is freed and cleared here so the second pass
    // does not leak it and TearDown does not free it twice.
    OsFree(startupMessage);
    startupMessage = nullptr;
  }
}

// With optionsOffset 0 nothing is read, so the folder keeps the empty text from SetUp.
TEST_F(StartTest, NoOptionsBlockOrEmptyStrings) {
  WriteFile(Options({"", "", "", "", ""}));
  sfxHeader.optionsOffset = 0;
  ASSERT_EQ(Shown(ReadOptions), 0);
  EXPECT_STREQ(ctx.unzipFolder, "");
  sfxHeader.coveredLength = 5;
  ASSERT_EQ(Shown(ReadOptions), 0);  // offset 0 means no block, whatever follows
  EXPECT_EQ(startupMessage, nullptr);
}

// Each damaged block must end the step with code 2 and show the header-corrupt text. In the first
// case, coveredLength reaches 10 bytes past the end of the file, so the block cannot be read in
// full.
TEST_F(StartTest, DamagedOptionsBlockIsHeaderCorrupt) {
  struct Case { const char* name; std::vector<std::string> strings; uint32_t extraCovered; } cases[] = {
      {"cut short by the file", {"a", "", "", "", ""}, 10},
      {"folder too long", {std::string(261, 'f'), "", "", "", ""}, 0},
      {"message too long", {"", "", std::string(514, 'm'), "", ""}, 0},
      {"title too long", {"", "", "", std::string(65, 't'), ""}, 0},
      {"info too long", {"", "", "", "", std::string(512, 'i')}, 0},
      {"block longer than 1256 bytes", {"", std::string(1300, 's'), "", "", ""}, 0},
      {"a string without terminator", {"a", "b", "c", "d"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file(64, 'x');
    std::vector<uint8_t> block = Options(c.strings);
    // Four strings are followed by an 'e' with no NUL, so the last string runs to the covered end
    // without a terminator.
    if (c.name == std::string("a string without terminator")) block.push_back('e');
    file.insert(file.end(), block.begin(), block.end());
    WriteFile(file);
    sfxHeader.flags = SFXF_TITLE;
    sfxHeader.optionsOffset = 64;
    sfxHeader.coveredLength = (uint32_t)file.size() + c.extraCovered;
    std::string shown;
    EXPECT_EQ(Shown(ReadOptions, &shown), 2) << c.name;
    EXPECT_NE(shown.find(HEADER_CORRUPT_TEXT), std::string::npos) << c.name;
    // WriteFile opens a new handle on every pass, so the old one is closed here first.
    OsClose(ctx.archive);
    ctx.archive = 0;
  }
}

// A small file laid out like a self-extractor's covered part: DOS header with its PE
// pointer, PE headers with an entry point, and the header record.
std::vector<uint8_t> CoveredPart(uint32_t entryPoint) {
  // The layout is: "MZ" at byte 0, the PE pointer 0x80, "PE\0\0" at 0x80 followed by the entry
  // point, the marker at 600, and the CRC field in the four bytes after it at 608. Bytes 700–1023
  // get a pattern, so changing byte 800 or 900 alters the CRC.
  std::vector<uint8_t> file(1024, 0);
  file[0] = 'M';
  file[1] = 'Z';
  file[PE_HEADER_POINTER] = 0x80;
  memcpy(&file[0x80], "PE\0\0", 4);
  memcpy(&file[0x80 + PE_ENTRY_POINT], &entryPoint, 4);
  const uint8_t marker[8] = SFX_MARKER_BYTES;
  memcpy(&file[600], marker, 8);
  memcpy(&file[608], "\x11\x22\x33\x44", 4);  // the crc field: read as zero
  for (int i = 700; i < 1024; i++) file[i] = (uint8_t)i;
  return file;
}

// The expected CRC is built from a copy with bytes 608–611 zeroed, taken from start to the end of
// the file. This is why the case that changes byte 609 still passes.
uint32_t CrcFrom(const std::vector<uint8_t>& file, size_t start) {
  std::vector<uint8_t> copy = file;
  memset(&copy[608], 0, 4);
  return CrcOfBlock(copy.data() + start, (uint32_t)(copy.size() - start));
}

TEST_F(StartTest, StubCrcCoversTheFileWithItsCrcFieldAsZero) {
  // The 64-bit stub's optional header is 16 bytes longer: the section table starts later.
  std::vector<uint8_t> file = CoveredPart(0x1000), file64 = file;
  // The bytes 0x0B 0x02 at the optional header's magic read as 0x20B, the PE32+ magic.
  file64[0x80 + PE_OPTIONAL_MAGIC] = 0x0B;
  file64[0x80 + PE_OPTIONAL_MAGIC + 1] = 0x02;
  const uint32_t whole = CrcFrom(file, 0), whole64 = CrcFrom(file64, 0);
  const uint32_t afterHeaders = CrcFrom(file, 0x80 + PE_HEADERS_SIZE);
  const uint32_t afterHeaders64 = CrcFrom(file64, 0x80 + PE_PLUS_HEADERS_SIZE);
  // lastOptional64 is the last byte a PE32+ file skips. In a PE32 file it lies past the 248
  // skipped bytes, so changing it there still fails with code 2.
  const int lastOptional64 = 0x80 + PE_PLUS_HEADERS_SIZE - 1;
  struct Case { const char* name; bool pe64; int changeAt; uint32_t flags; uint32_t crc; int code; } cases[] = {
      {"sound file", false, -1, 0, whole, 0},
      {"crc field itself may hold anything", false, 609, 0, whole, 0},
      {"changed byte in the covered part", false, 800, 0, whole, 2},
      {"changed byte in the PE headers", false, 0x90, 0, whole, 2},
      {"headers skipped: change in the PE headers accepted", false, 0x90, SFXF_CRC_SKIPS_HEADERS, afterHeaders, 0},
      {"headers skipped: change after them refused", false, 900, SFXF_CRC_SKIPS_HEADERS, afterHeaders, 2},
      {"PE32: the section table starts after 248 bytes", false, lastOptional64, SFXF_CRC_SKIPS_HEADERS,
       afterHeaders, 2},
      {"PE32+: sound file", true, -1, 0, whole64, 0},
      {"PE32+: headers skipped up to the end of its optional header", true, lastOptional64,
       SFXF_CRC_SKIPS_HEADERS, afterHeaders64, 0},
      {"PE32+: its section table stays covered", true, lastOptional64 + 1, SFXF_CRC_SKIPS_HEADERS,
       afterHeaders64, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> altered = c.pe64 ? file64 : file;
    // XOR with 0x5A always changes the byte, whatever its value.
    if (c.changeAt >= 0) altered[c.changeAt] ^= 0x5A;
    WriteFile(altered);
    sfxHeader.flags = c.flags;
    // The variable is static because a lambda passed as void(*)() cannot capture; it is set before
    // every call.
    static uint32_t crc;
    crc = c.crc;
    std::string shown;
    // A covered length of 1024 means the whole file is covered.
    EXPECT_EQ(Shown([] { CheckStubCrc(1024, crc); }, &shown), c.code) << c.name;
    if (c.code) EXPECT_NE(shown.find(HEADER_CORRUPT_TEXT), std::string::npos) << c.name;
    OsClose(ctx.archive);
    ctx.archive = 0;
  }
}

TEST_F(StartTest, StubCrcRefusesWhatCannotBeRead) {
  std::vector<uint8_t> file = CoveredPart(0x1000);
  WriteFile(file);
  // The CRC is made outside the step: a refusal unwinds past it, so nothing made in the
  // step may need a destructor.
  static uint32_t length, crc;
  crc = CrcFrom(file, 0);
  // The cases are: a covered length of 0; 2048, past the 1024-byte file; 500, which leaves the
  // marker at 600 outside; and a PE pointer whose second byte 0x7F puts it far past 1024.
  struct Case { const char* name; uint32_t length; uint32_t flags; int pointerPastEnd; } cases[] = {
      {"length 0", 0, 0, 0},
      {"cut short: covered length beyond the file", 2048, 0, 0},
      {"marker outside the covered part", 500, 0, 0},
      {"PE pointer beyond the covered length", 1024, SFXF_CRC_SKIPS_HEADERS, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> altered = file;
    if (c.pointerPastEnd) altered[PE_HEADER_POINTER + 1] = 0x7F;
    WriteFile(altered);
    sfxHeader.flags = c.flags;
    length = c.length;
    std::string shown;
    // The count of blocks in use must be the same after a refusal, so a step that unwinds must
    // still release the block it read.
    int64_t blocks = OsBlocksInUse();
    EXPECT_EQ(Shown([] { CheckStubCrc(length, crc); }, &shown), 2) << c.name;
    EXPECT_NE(shown.find(HEADER_CORRUPT_TEXT), std::string::npos) << c.name;
    EXPECT_EQ(OsBlocksInUse(), blocks) << c.name << ": the block read was not released";
    OsClose(ctx.archive);
    ctx.archive = 0;
  }
}

TEST_F(StartTest, EndRecordMustLieWhereTheHeaderSays) {
  std::vector<uint8_t> file(300, 0);
  memcpy(&file[200], "PK\x05\x06", 4);
  WriteFile(file);
  ctx.archiveStart = 0;  // an empty archive: its directory starts where its end record lies
  // The end-record signature is at 200. Offsets 200 and 0 are accepted. 201 misses it, 298 leaves
  // only 2 bytes before the end of the 300-byte file, and 5000 lies past the end; these three show
  // the damaged text.
  struct Case { uint32_t offset; int code; } cases[] = {{200, 0}, {0, 0}, {201, 2}, {298, 2}, {5000, 2}};
  for (const Case& c : cases) {
    sfxHeader.endRecordOffset = c.offset;
    std::string shown;
    EXPECT_EQ(Shown(CheckEndRecord, &shown), c.code) << c.offset;
    if (c.code) EXPECT_NE(shown.find(GetMessageText(MSG_DAMAGED)), std::string::npos);
  }
}

// The entry point is read from the PE header of the file named by ctx.selfPath. The result is 0
// when it differs from the recorded one, when the file is too short for a DOS header, or when the
// file cannot be opened.
TEST_F(StartTest, EntryPointMustMatchTheRecordedOne) {
  WriteFile(CoveredPart(0x1234));
  sfxHeader.entryPoint = 0x1234;
  EXPECT_EQ(CheckEntryPoint(), 1);
  sfxHeader.entryPoint = 0x1235;
  EXPECT_EQ(CheckEntryPoint(), 0);
  std::vector<uint8_t> tiny(40, 0);  // too short for a DOS header
  WriteFile(tiny);
  EXPECT_EQ(CheckEntryPoint(), 0);
  snprintf(ctx.selfPath, PATH_SIZE, "%s", "/nonexistent/brivel.exe");
  EXPECT_EQ(CheckEntryPoint(), 0);
}

// The test checks the five four-byte signatures that AssembleSignatures stores in ctx.
TEST(Signatures, AreAssembledAtStartUp) {
  AssembleSignatures();
  EXPECT_EQ(memcmp(ctx.localSignature, "PK\x03\x04", 4), 0);
  EXPECT_EQ(memcmp(ctx.centralSignature, "PK\x01\x02", 4), 0);
  EXPECT_EQ(memcmp(ctx.endSignature, "PK\x05\x06", 4), 0);
  EXPECT_EQ(memcmp(ctx.spanMarkerSignature, "PK00", 4), 0);
  EXPECT_EQ(memcmp(ctx.spanningSignature, "PK\x07\x08", 4), 0);
}

}  // namespace

namespace {

// A path whose file exists comes back unchanged here. A path to a missing file is also left as it
// was.
TEST_F(StartTest, LongSelfNameReplacesOnlyTheLastComponent) {
  std::string folder = testing::TempDir() + "brivel_long_name";
  std::string file = folder + "/Long Program Name.exe";
  mkdir(folder.c_str(), 0700);
  fclose(fopen(file.c_str(), "wb"));
  char path[PATH_SIZE];
  snprintf(path, sizeof path, "%s", file.c_str());
  UseLongSelfName(path);
  EXPECT_STREQ(path, file.c_str());
  snprintf(path, sizeof path, "%s/missing.exe", folder.c_str());
  UseLongSelfName(path);  // nothing found: unchanged
  EXPECT_EQ(std::string(path), folder + "/missing.exe");
  remove(file.c_str());
  rmdir(folder.c_str());
}

}  // namespace
