// The resource pack as the stub unpacks it: every catalogue text, the offset table, both
// dialog templates field by field, and memory mode's bounds.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>
#include <string>
#include <vector>

#include "unzip/crc.h"
#include "platform/os.h"
#include "resources/dialog_ids.h"
#include "resources/messages.h"
#include "resources/pack_data.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/io.h"

namespace {

// The catalogue as the product defines it. Spare entries are empty (entries 3, 14, 15, 18
// and 19 hold the texts for refused names, encryptions and sizes, 20 and 23 an installer's
// program that did not start and its private folder, 24 an AES entry that fails its
// authentication, 47 an installer's program that the run did not write); messages 27 and 43,
// null here, are checked by their shape below.
const char* const ExpectedTexts[MESSAGE_COUNT] = {
    "This is an incomplete self-extractor;\nplease re-create the file and try again.",
    "Please insert disk %d in drive %s.",
    "Please insert last disk of set in drive %s.",
    "Unsafe file name in Zip file: %s - unzip operation cancelled.",
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d.",
    "No password specified",
    "Incorrect password specified",
    "NOAUTO",
    "Setup",
    "AUTO",
    "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT",
    "Abort unzip operation?",
    "The unzip folder is too long: it may have at most 260 characters.",
    "Unzip Aborted",
    "File name in Zip file is not valid UTF-8: %s - unzip operation cancelled.",
    "Invalid file name in Zip file: %s - unzip operation cancelled.",
    "File %s already exists.  Overwrite file?",
    "No folder specified.",
    "File %s is encrypted in a way that is not supported - unzip operation cancelled.",
    "ZIP damaged: file %s: its data is not the size its header states.  Possible cause: file transfer error.",
    "Could not start the program \"%s\" (error %u).",
    "%d file(s) unzipped successfully",
    "To unzip all files in %s to the specified folder press the Unzip button.",
    "Could not create a folder of its own in the temporary folder - unzip operation cancelled.",
    "File %s fails its authentication: it was damaged or changed after it was encrypted - unzip operation cancelled.",
    "",
    "",
    nullptr,
    "Can't create output file: %s",
    "Unsupported compression method",
    "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error.",
    "Invalid ZIP header.  Possible cause: file transfer error.",
    "Could not create \"%s\" - unzip operation cancelled.",
    "",
    "Unzipping %s",
    "Error writing to %s.  Possible cause: disk full.",
    "Error reading %s.  Possible cause: bad disk or file transfer error.",
    "I/O error on file.  Possible cause: file transfer error.",
    "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
    "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
    "exist.\n\nYou can also unzip this file with a standard zip utility like Brivel or PKUNZIP.",
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.",
    "",
    "",
    "ZIP damaged: file %s: its local header differs from the central directory.  Possible cause: file "
    "transfer error.",
    nullptr,
    "ZIP damaged: file %s: its local header names it %s.  Possible cause: file transfer error.",
    "Drive %s is not a valid drive, unzip operation cancelled.",
    "",
    "The program \"%s\" was not unzipped by this run (the file there was kept): it is not started.",
    "Unzip to Folder:",
    "TEMP",
    "Zip contains filenames longer than are allowed by\nWindows. Brivel Self-Extractor cannot "
    "process this\nZip file.",
    "this self-extractor file",
};

// One control as a DLGITEMTEMPLATE describes it; classOrdinal 0 means a class by name.
struct ExpectedControl {
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t id;
  uint16_t classOrdinal;
  std::string className;
  std::string text;
};

struct ExpectedTemplate {
  uint32_t style;
  int16_t x, y, cx, cy;
  std::string title;
  uint16_t pointSize;
  std::string typeface;
  std::vector<ExpectedControl> controls;
  size_t size;
};

enum : uint16_t { BUTTON = 0x0080, EDIT = 0x0081, STATIC = 0x0082 };

const ExpectedTemplate ExpectedMain = {
    0x90C800C4, 94, 23, 230, 114, "", 8, "MS Sans Serif",
    {
        {0x50020080, 6, 6, 162, 24, IDC_INTRO, STATIC, "", ""},
        {0x50020000, 6, 32, 74, 8, IDC_FOLDER_LABEL, STATIC, "", "Unzip to &folder: "},
        {0x50810080, 6, 40, 108, 12, IDC_FOLDER, EDIT, "", ""},
        {0x50010000, 118, 39, 50, 14, IDC_BROWSE, BUTTON, "", "&Browse..."},
        {0x50010003, 6, 56, 161, 10, IDC_OVERWRITE, BUTTON, "", "&Overwrite files without prompting"},
        {0x50010003, 6, 70, 166, 10, IDC_RUN_AFTER, BUTTON, "", ""},
        {0x50010001, 174, 6, 50, 14, 1, BUTTON, "", "&Unzip"},
        {0x50010000, 174, 24, 50, 14, IDC_RUN_ARCHIVER, BUTTON, "", "Run &Brivel"},
        {0x50010000, 174, 42, 50, 14, 2, BUTTON, "", "&Close"},
        {0x50010000, 174, 60, 50, 14, IDC_ABOUT, BUTTON, "", "&About"},
        {0x50010000, 174, 78, 50, 14, IDC_HELP, BUTTON, "", "&Help"},
        {0x50020080, 17, 82, 153, 8, IDC_RUN_AFTER_CMD, STATIC, "", ""},
        {0x50020081, 0, 101, 230, 8, IDC_STATUS, STATIC, "", ""},
        {0x50800000, 6, 98, 218, 12, IDC_METER, 0, "meter", ""},
    },
    650};

const ExpectedTemplate ExpectedPassword = {
    0x90C800C4, 71, 71, 186, 76, "Brivel Self-Extractor - Password", 8, "MS Sans Serif",
    {
        {0x50020000, 6, 6, 174, 24, IDC_PW_PROMPT, STATIC, "",
         "This self-extracting Zip file is password protected.\n\nPlease type the &password:"},
        {0x508100A0, 6, 38, 174, 12, IDC_PASSWORD, EDIT, "", ""},
        {0x50010001, 35, 56, 50, 14, 1, BUTTON, "", "OK"},
        {0x50010000, 101, 56, 50, 14, 2, BUTTON, "", "Cancel"},
    },
    414};

// Reads a template in little-endian order, as the dialog manager does.
struct Reader {
  const uint8_t* data;
  size_t pos;
  uint16_t U16() {
    uint16_t v = (uint16_t)(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t low = U16();
    return low | (uint32_t)U16() << 16;
  }
  std::string Wide() {
    std::string s;
    for (uint16_t c; (c = U16()) != 0;) s += c < 0x80 ? (char)c : '?';
    return s;
  }
};

// Compares a template with its description field by field; returns its size in bytes
// (through the eight zero bytes after the last control).
size_t CheckTemplate(const uint8_t* data, const ExpectedTemplate& expected) {
  Reader r{data, 0};
  EXPECT_EQ(r.U32(), expected.style);
  EXPECT_EQ(r.U32(), 0u) << "extended style";
  EXPECT_EQ(r.U16(), expected.controls.size());
  EXPECT_EQ((int16_t)r.U16(), expected.x);
  EXPECT_EQ((int16_t)r.U16(), expected.y);
  EXPECT_EQ((int16_t)r.U16(), expected.cx);
  EXPECT_EQ((int16_t)r.U16(), expected.cy);
  EXPECT_EQ(r.U16(), 0) << "menu";
  EXPECT_EQ(r.U16(), 0) << "dialog class";
  EXPECT_EQ(r.Wide(), expected.title);
  EXPECT_EQ(r.U16(), expected.pointSize);
  EXPECT_EQ(r.Wide(), expected.typeface);
  for (const ExpectedControl& c : expected.controls) {
    SCOPED_TRACE("control " + std::to_string(c.id));
    while (r.pos % 4) EXPECT_EQ(data[r.pos++], 0) << "alignment padding";
    EXPECT_EQ(r.U32(), c.style);
    EXPECT_EQ(r.U32(), 0u) << "extended style";
    EXPECT_EQ((int16_t)r.U16(), c.x);
    EXPECT_EQ((int16_t)r.U16(), c.y);
    EXPECT_EQ((int16_t)r.U16(), c.cx);
    EXPECT_EQ((int16_t)r.U16(), c.cy);
    EXPECT_EQ(r.U16(), c.id);
    if (c.classOrdinal) {
      EXPECT_EQ(r.U16(), 0xFFFF);
      EXPECT_EQ(r.U16(), c.classOrdinal);
    } else {
      EXPECT_EQ(r.Wide(), c.className);
    }
    EXPECT_EQ(r.Wide(), c.text);
    EXPECT_EQ(r.U16(), 0) << "creation data";
  }
  for (int i = 0; i < 8; i++) EXPECT_EQ(data[r.pos++], 0) << "trailing zero bytes";
  return r.pos;
}

// Runs step under an armed abort point: 0 when it ran through, else the unwinding code
// (a failure shows its message and unwinds instead of returning).
template <typename Step>
int Guarded(Step step) {
  if (int code = ARM_ABORT_POINT()) return code;
  step();
  return 0;
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    // The inflater works in the extraction buffers that start-up allocates; these are the
    // test's own, and whatever was there is put back afterwards.
    savedWindow = ctx.inflater.window;
    savedStaging = ctx.staging;
    savedStagingCount = ctx.stagingCount;
    ctx.inflater.window = (uint8_t*)OsAlloc(WINDOW_BLOCK);
    ctx.staging = (uint8_t*)OsAlloc(BLOCK_SIZE);
    ASSERT_EQ(Guarded([] { UnpackResources(); }), 0) << "the resource pack did not unpack";
  }
  void TearDown() override {
    FreeResources();
    OsFree(ctx.inflater.window);
    OsFree(ctx.staging);
    ctx.inflater.window = savedWindow;
    ctx.staging = savedStaging;
    ctx.stagingCount = savedStagingCount;
  }
  uint8_t* savedWindow = nullptr;
  uint8_t* savedStaging = nullptr;
  int32_t savedStagingCount = 0;
};

TEST_F(ResourcesTest, EveryTextAsWritten) {
  for (int n = 0; n < MESSAGE_COUNT; n++) {
    SCOPED_TRACE("message " + std::to_string(n));
    if (ExpectedTexts[n]) {
      EXPECT_STREQ(GetMessageText(n), ExpectedTexts[n]);
    }
  }
  EXPECT_NE(strstr(GetMessageText(MSG_DAMAGED), "was created.   If you downloaded"), nullptr)
      << "three blanks after \"created.\"";
}

TEST_F(ResourcesTest, ArchiverAndAboutTexts) {
  const std::string archiver = GetMessageText(MSG_NO_ARCHIVER);
  const std::string opening = "Brivel not found on your system.\n\n";
  ASSERT_EQ(archiver.compare(0, opening.size(), opening), 0) << archiver;
  EXPECT_GT(archiver.size(), opening.size() + 20) << "a paragraph follows the first sentence";

  // Passed to the formatter without arguments: no "%" at all.
  const std::string about = GetMessageText(MSG_ABOUT);
  EXPECT_EQ(about.find('%'), std::string::npos);
  const std::string first = "This self-extracting Zip file was created by\n";
  ASSERT_EQ(about.compare(0, first.size(), first), 0) << about;
  size_t lineEnd = about.find('\n', first.size());
  ASSERT_NE(lineEnd, std::string::npos);
  const std::string product = about.substr(first.size(), lineEnd - first.size());
  EXPECT_EQ(product.rfind("Brivel Self-Extractor ", 0), 0u) << product;
  EXPECT_NE(product.find("build"), std::string::npos) << product;
  EXPECT_EQ(about.compare(lineEnd, 2, "\n\n"), 0) << "a blank line before the notice";
  EXPECT_GT(about.size(), lineEnd + 2) << "the rights notice";
}

TEST_F(ResourcesTest, OffsetTableFollowsTheTexts) {
  EXPECT_EQ(ResourceOffsets[0], 0u);
  for (int n = 1; n <= MAIN_TEMPLATE_ENTRY; n++) {
    SCOPED_TRACE("entry " + std::to_string(n));
    EXPECT_EQ(GetMessageText(n), GetMessageText(n - 1) + strlen(GetMessageText(n - 1)) + 1);
  }
  EXPECT_EQ(ResourcePackUnpackedLength, ResourceOffsets[MAIN_TEMPLATE_ENTRY] + 650);
  // Start-up copies 1024 bytes from the template's start; they lie inside the block.
  EXPECT_LE(ResourceOffsets[MAIN_TEMPLATE_ENTRY] + 1024, (uint32_t)PACK_ROOM);
  // Behind the template the block is zero to its end.
  const uint8_t* block = (const uint8_t*)GetMessageText(MSG_INCOMPLETE);
  for (uint32_t i = ResourcePackUnpackedLength; i < PACK_ROOM; i++)
    ASSERT_EQ(block[i], 0) << "offset " << i;
}

TEST_F(ResourcesTest, MainTemplate) {
  const uint8_t* data = (const uint8_t*)GetMessageText(MAIN_TEMPLATE_ENTRY);
  EXPECT_EQ(CheckTemplate(data, ExpectedMain), ExpectedMain.size);
}

TEST_F(ResourcesTest, PasswordTemplate) {
  // Filled with a marker to see exactly how much is written.
  uint8_t buffer[PASSWORD_TEMPLATE_ROOM];
  memset(buffer, 0xA5, sizeof buffer);
  ASSERT_EQ(Guarded([&] { UnpackPasswordTemplate(buffer); }), 0);
  EXPECT_EQ(CheckTemplate(buffer, ExpectedPassword), ExpectedPassword.size);
  EXPECT_EQ(buffer[ExpectedPassword.size], 0xA5) << "written past the template";
  // It can be unpacked again for the next time the dialog is shown.
  std::vector<uint8_t> again(PASSWORD_TEMPLATE_ROOM);
  ASSERT_EQ(Guarded([&] { UnpackPasswordTemplate(again.data()); }), 0);
  EXPECT_EQ(memcmp(again.data(), buffer, ExpectedPassword.size), 0);
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Memory mode fills exactly its room and never more; a stream that needs more ends with
// bad data. The stream is longer than the window so that it flushes in the middle, and
// the staging count starts anywhere.
TEST_F(ResourcesTest, MemoryModeStaysInsideItsDestination) {
  std::vector<uint8_t> plain(40000);
  uint32_t seed = 7;
  for (size_t i = 0; i < plain.size(); i++) {
    seed = seed * 1103515245 + 12345;
    plain[i] = (uint8_t)("Brivel memory mode "[i % 19] ^ ((seed >> 16) & 3));
  }
  const std::vector<uint8_t> packed = RawDeflate(plain);
  struct Case {
    uint32_t room;
    int result;
  } cases[] = {{40000, 0}, {39999, 1}, {32768, 1}, {100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room));
    std::vector<uint8_t> out(c.room + 64, 0xEE);
    ctx.stagingCount = 1234;
    uint32_t crcBefore = ctx.CrcValue, doneBefore = ctx.bytesDone;
    EXPECT_EQ(InflateToMemory(packed.data(), packed.size(), out.data(), c.room), c.result);
    for (size_t i = c.room; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE) << "offset " << i;
    if (c.result == 0) {
      EXPECT_EQ(memcmp(out.data(), plain.data(), plain.size()), 0);
    }
    EXPECT_EQ(ctx.CrcValue, crcBefore);
    EXPECT_EQ(ctx.bytesDone, doneBefore);
  }
}

}  // namespace
