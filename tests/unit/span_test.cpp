// Spanned disk sets: volume labels, disk prompts and their answers, and an archive read
// as one stream across disks whose parts end anywhere in a record's data or between
// records. The disks are folders behind drive A:, changed as the user would.
#include <sys/stat.h>
#include <string>
#include <vector>
#include "console/disk_set.h"
#include "sfx_fixture.h"
#include "unzip/span.h"

namespace {

using fixture::MakeZip;
using fixture::Shell;
using fixture::ReadErrorText;
using fixture::Text;
using fixture::Zip;
using fixture::ZipItem;

const uint32_t SPANNED_EXE = SFXF_SPANNED | SFXF_SPAN_EXE;

struct SpanTest : fixture::SfxTest {
  // The whole stream of a set: the self-extractor's part, then the archive, which starts
  // with the spanning signature. Offsets inside it count from the self-extractor's start.
  std::string SetStream(const std::vector<ZipItem>& items, uint32_t flags, Zip* zip = nullptr) {
    Zip made = MakeZip(items, fixture::PrefixLength() + 4);
    if (zip) *zip = made;
    return fixture::MakeSfx("PK\x07\x08" + made.bytes, 0, flags);
  }

  // Writes disk k's file into dir/disk<k>/SETUP.EXE: the stream cut at the given offsets.
  void WriteDisks(const std::string& stream, const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t k = 0; k <= cuts.size(); k++) {
      size_t to = k < cuts.size() ? cuts[k] : stream.size();
      std::string folder = dir + "/" + DiskFolderName(k + 1);
      mkdir(folder.c_str(), 0777);
      fixture::WriteFile(folder + "/SETUP.EXE", stream.substr(from, to - from));
      from = to;
    }
  }

  int ExtractSet(const std::string& answers = "", const char* password = nullptr) {
    std::string self, error;
    EXPECT_TRUE(ConsoleOpenDiskSet(dir.c_str(), self, error)) << error;
    return ExtractFile(self, answers, password, 0, out);
  }

  void TearDown() override {
    ConsoleCloseDiskSet();
    // The set's state outlives a run; the next test starts without a set.
    ctx.spanned = ctx.spanExe = 0;
    ctx.currentDisk = 1;
    fixture::SfxTest::TearDown();
  }
};

TEST_F(SpanTest, VolumeLabels) {
  struct Case { const char* label; uint16_t number; } cases[] = {
      {"PKBACK# 001", 1},     {"PKBACK# 2", 2},       {"PKBACK#.003", 3},
      {"PKBACK# 0012", 12},   {"PKBACK# 7 extra", 7}, {"PKBACK# x9", 9},
      {"PKBACK# 65534", 65534},
      {"PKBACK#003", NO_DISK_NUMBER},    // no blank or "." after the prefix
      {"pkback# 001", NO_DISK_NUMBER},   // the prefix is exact
      {"PKBACK# ", NO_DISK_NUMBER},      // a separator but no number
      {"PKBACK#.x", NO_DISK_NUMBER},
      {"", NO_DISK_NUMBER},              // no label at all
      {"BACKUP 001", NO_DISK_NUMBER},
      {"PKBACK# 65535", NO_DISK_NUMBER}, // does not fit: never wrapped into another disk
      {"PKBACK# 65537", NO_DISK_NUMBER},
  };
  for (const Case& c : cases) {
    OsMapDrive("A:", dir.c_str(), 2, c.label);
    EXPECT_EQ(ReadDiskNumber("A:\\"), c.number) << c.label;
  }
  OsMapDrive("A:", nullptr, 2, nullptr);  // no disk in the drive
  EXPECT_EQ(ReadDiskNumber("A:\\"), NO_DISK_NUMBER);
}

TEST_F(SpanTest, ArchiveReadAcrossDisksWhereverTheyEnd) {
  std::string text;
  for (int i = 0; i < 4000; i++) text += "line " + std::to_string(i) + "\n";
  std::string noise(9000, '\0');
  uint32_t x = 99;
  for (char& c : noise) c = (char)((x = x * 1103515245 + 12345) >> 24);
  ZipItem stored{"stored.bin", noise};
  stored.method = 0;
  ZipItem secret{"dir/secret.txt", text};
  secret.password = "pw";
  ZipItem plain{"dir/plain.txt", text.substr(0, 3000)};
  Zip zip;
  std::string stream = SetStream({stored, secret, plain}, SPANNED_EXE, &zip);
  const size_t archive = fixture::PrefixLength() + 4;
  const size_t storedData = archive + zip.dataStart[0], secretData = archive + zip.dataStart[1];
  const size_t plainHeader = archive + zip.dataStart[2] - 30 - plain.name.size();
  struct Case { const char* what; std::vector<size_t> cuts; } cases[] = {
      {"in a stored entry's data, off a block boundary", {storedData + 3001}},
      {"in a stored entry's data, on a block boundary", {storedData + 4096}},
      {"in encrypted deflated data, twice", {secretData + 12 + 5, secretData + 1400}},
      {"between two records", {plainHeader}},
      {"in the options' disk and right after the spanning signature", {archive}},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + dir + "'/disk* '" + out + "'");
    WriteDisks(stream, c.cuts);
    EXPECT_EQ(ExtractSet("", "pw"), 0) << c.what << ": " << LastMessage();
    EXPECT_EQ(fixture::ReadFile(out + "/stored.bin"), noise) << c.what;
    EXPECT_EQ(fixture::ReadFile(out + "/dir/secret.txt"), text) << c.what;
    EXPECT_EQ(fixture::ReadFile(out + "/dir/plain.txt"), text.substr(0, 3000)) << c.what;
    // Each change asked once for the next disk; disk 1 was in the drive from the start.
    std::vector<std::string> expected;
    for (size_t k = 0; k < c.cuts.size(); k++) expected.push_back(Text(MSG_INSERT_DISK, (int)k + 2, "A:"));
    EXPECT_EQ(Messages(), expected) << c.what;
    EXPECT_EQ(ctx.currentDisk, c.cuts.size() + 1) << c.what;
  }
}

// brivel-extract -l on a set: the same walk, each entry listed and its data passed over
// across the disks, wherever they end; no password is needed for encrypted entries.
TEST_F(SpanTest, ListingGoesOverTheDisksAsExtractionDoes) {
  std::string noise(9000, '\0');
  uint32_t x = 7;
  for (char& c : noise) c = (char)((x = x * 1103515245 + 12345) >> 24);
  ZipItem stored{"stored.bin", noise};
  stored.method = 0;
  ZipItem secret{"dir/secret.txt", std::string(6000, 's') + noise.substr(0, 3000)};
  secret.password = "pw";
  ZipItem folder{"dir/", ""};
  folder.method = 0;
  Zip zip;
  std::string stream = SetStream({stored, secret, folder, {"last.txt", "end"}}, SPANNED_EXE, &zip);
  const size_t archive = fixture::PrefixLength() + 4;
  const size_t storedData = archive + zip.dataStart[0], secretData = archive + zip.dataStart[1];
  const size_t lastHeader = archive + zip.dataStart[3] - 30 - 8;
  auto entries = [&](std::vector<size_t> cuts, int* code) {
    Shell("rm -rf '" + dir + "'/disk*");
    WriteDisks(stream, cuts);
    std::string self, error;
    EXPECT_TRUE(ConsoleOpenDiskSet(dir.c_str(), self, error)) << error;
    ConsoleReset();
    FILE* listed = tmpfile();
    *code = ListSelfExtractor(self.c_str(), "set", listed);
    rewind(listed);
    std::string text;
    for (int c; (c = fgetc(listed)) != EOF;) text += (char)c;
    fclose(listed);
    std::vector<ConsoleEvent> shown = ConsoleEvents();
    Ready();  // the listing closed the self-extractor, texts and all
    events = shown;
    size_t at = text.find("\n\n");
    return at == std::string::npos ? text : text.substr(at + 2);
  };
  int code;
  std::string whole = entries({}, &code);
  ASSERT_EQ(code, 0) << LastMessage();
  for (const char* name : {"  stored.bin\n", "  dir/secret.txt\n", "  dir/\n", "  last.txt\n"})
    EXPECT_NE(whole.find(name), std::string::npos) << name << " in\n" << whole;
  EXPECT_NE(whole.find("3 files, 1 folder\n"), std::string::npos) << whole;
  struct Case { const char* what; std::vector<size_t> cuts; } cases[] = {
      {"in stored data, off a block boundary", {storedData + 3001}},
      {"in encrypted data, twice", {secretData + 5, secretData + 2100}},
      {"between two records", {lastHeader}},
      {"right after the spanning signature", {archive}},
  };
  for (const Case& c : cases) {
    std::string listed = entries(c.cuts, &code);
    EXPECT_EQ(code, 0) << c.what << ": " << LastMessage();
    EXPECT_EQ(listed, whole) << c.what;
    std::vector<std::string> expected;
    for (size_t k = 0; k < c.cuts.size(); k++) expected.push_back(Text(MSG_INSERT_DISK, (int)k + 2, "A:"));
    EXPECT_EQ(Messages(), expected) << c.what;
  }
}

TEST_F(SpanTest, RecordCutShortIsReadAgainWholeFromTheNextDisk) {
  // The old disk ends inside a signature or inside the local header after it; what it
  // gave of that read is dropped, and the next disk starts with the whole of it.
  ZipItem first{"first.txt", "one"}, second{"second.txt", "two"};
  Zip zip;
  std::string stream = SetStream({first, second}, SPANNED_EXE, &zip);
  const size_t header = fixture::PrefixLength() + 4 + zip.dataStart[1] - 30 - second.name.size();
  for (size_t into : {2u, 4u + 10u}) {
    Shell("rm -rf '" + dir + "'/disk* '" + out + "'");
    size_t again = header + (into < 4 ? 0 : 4);
    WriteDisks(stream.substr(0, header + into) + stream.substr(again), {header + into});
    EXPECT_EQ(ExtractSet(), 0) << into << ": " << LastMessage();
    EXPECT_EQ(fixture::ReadFile(out + "/first.txt"), "one") << into;
    EXPECT_EQ(fixture::ReadFile(out + "/second.txt"), "two") << into;
    EXPECT_EQ(Messages(), std::vector<std::string>{Text(MSG_INSERT_DISK, 2, "A:")}) << into;
  }
}

TEST_F(SpanTest, ZipDisksAreReadFromTheirStart) {
  // A set of .ZIP files: disk 1 holds the self-extractor and the first .ZIP part; every
  // part, the first included, is read from its first byte.
  ZipItem a{"a.txt", std::string(5000, 'a')};
  a.method = 0;
  Zip zip = MakeZip({a, {"b.txt", "bee"}}, 4);
  std::string archive = "PK\x07\x08" + zip.bytes;
  Shell("mkdir -p '" + dir + "/disk1' '" + dir + "/disk2'");
  fixture::WriteFile(dir + "/disk1/SETUP.EXE", fixture::MakeSfx("", 0, SFXF_SPANNED));
  fixture::WriteFile(dir + "/disk1/SETUP.ZIP", archive.substr(0, 1000));
  fixture::WriteFile(dir + "/disk2/SETUP.ZIP", archive.substr(1000));
  EXPECT_EQ(ExtractSet(), 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/a.txt"), std::string(5000, 'a'));
  EXPECT_EQ(fixture::ReadFile(out + "/b.txt"), "bee");
}

TEST_F(SpanTest, DiskPromptsAndTheirAnswers) {
  // One disk, put in by hand: start-up asks for disk 1 twice (for the file and for its
  // options), the run once more.
  std::string stream = SetStream({{"a.txt", "alpha"}}, SPANNED_EXE);
  WriteDisks(stream, {});
  const std::string missing = Text(MSG_WRONG_LABEL, 1);
  struct Case {
    const char* what;
    const char* label;
    const char* answers;
    int code;
    std::vector<std::string> prompts;
  } cases[] = {
      {"disk 1, with leading zeros: no prompt", "PKBACK# 001", "", 0, {}},
      {"no label, Ignore: taken as disk 1 each time", "", "i\ni\ni\n", 0, {missing, missing, missing}},
      {"no label, Abort at start-up", "", "a\n", 1, {missing}},
      {"foreign label, Retry then Abort", "BACKUP", "r\na\n", 1, {missing, missing}},
      {"no label, Abort in the run", "", "i\ni\na\n", 1, {missing, missing, missing}},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "'");
    OsMapDrive("A:", (dir + "/disk1").c_str(), 2, c.label);
    EXPECT_EQ(ExtractFile("A:\\SETUP.EXE", c.answers, nullptr, 0, out), c.code) << c.what;
    EXPECT_EQ(Messages(), c.prompts) << c.what;
    EXPECT_EQ(fixture::ReadFile(out + "/a.txt"), c.code ? "" : "alpha") << c.what;
  }
}

TEST_F(SpanTest, EveryRunStartsAgainFromDiskOne) {
  // The first run ends with disk 2 in the drive; the next one asks for disk 1.
  ZipItem a{"a.txt", std::string(3000, 'a')};
  a.method = 0;
  std::string stream = SetStream({a}, SPANNED_EXE);
  WriteDisks(stream, {stream.size() - 1000});
  EXPECT_EQ(ExtractSet(), 0) << LastMessage();
  EXPECT_EQ(ctx.currentDisk, 2);
  struct Case { const char* what; bool changer; const char* answers; int code; } cases[] = {
      {"disk 1 put in", true, "", 0},
      {"Cancel", false, "c\n", 1},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "'");
    OsMapDrive("A:", (dir + "/disk2").c_str(), 2, "PKBACK# 002");
    std::string self, error;
    if (!c.changer) ConsoleCloseDiskSet();
    ConsoleReset();
    std::string script = c.answers;
    FILE* in = script.empty() ? nullptr : fmemopen(&script[0], script.size(), "r");
    ConsoleUseStreams(in, sink, nullptr);
    EXPECT_EQ(RunUnzip(out.c_str(), 0), c.code) << c.what;
    ConsoleUseStreams(nullptr, sink, nullptr);
    if (in) fclose(in);
    events = ConsoleEvents();
    std::vector<std::string> expected = {Text(MSG_INSERT_DISK, 1, "A:")};
    if (c.code == 0) expected.push_back(Text(MSG_INSERT_DISK, 2, "A:"));
    EXPECT_EQ(Messages(), expected) << c.what;
    EXPECT_EQ(fixture::ReadFile(out + "/a.txt"), c.code ? "" : std::string(3000, 'a')) << c.what;
  }
}

TEST_F(SpanTest, ShortAgainOnTheNextDisk) {
  ZipItem stored{"s.bin", std::string(6000, 's')};
  stored.method = 0;
  Zip zip;
  std::string stream = SetStream({stored}, SPANNED_EXE, &zip);
  const size_t archive = fixture::PrefixLength() + 4;
  const size_t data = archive + zip.dataStart[0], header = archive - 4;
  struct Case { const char* what; size_t cut; size_t secondLength; int code; } cases[] = {
      {"signature", header + 4, 2, 8},        // after the spanning signature: 2 bytes left
      {"local header", header + 8, 20, 3},    // the header's rest is shorter than a header
      {"data block", data + 2048, 0, 2},      // ends on a block; the next disk's file is empty
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + dir + "'/disk* '" + out + "'");
    std::string cut = stream.substr(0, c.cut) + stream.substr(c.cut, c.secondLength);
    WriteDisks(cut, {c.cut});
    std::string self, error;
    ASSERT_TRUE(ConsoleOpenDiskSet(dir.c_str(), self, error)) << error;
    EXPECT_EQ(ExtractFile(self, "", nullptr, 0, out), 2) << c.what;
    EXPECT_EQ(LastMessage(), ReadErrorText(self, c.code)) << c.what;
  }
}

TEST_F(SpanTest, DiskFileThatCannotBeOpenedIsHeaderCorrupt) {
  std::string stream = SetStream({{"a.txt", std::string(3000, 'a')}}, SPANNED_EXE);
  WriteDisks(stream, {stream.size() - 100});
  fixture::Shell("mv '" + dir + "/disk2/SETUP.EXE' '" + dir + "/disk2/OTHER.EXE'");
  EXPECT_EQ(ExtractSet(), 2);
  EXPECT_EQ(LastMessage(), HEADER_CORRUPT_TEXT);
}

}  // namespace
