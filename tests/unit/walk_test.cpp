// The archive walk: archives made by real tools extract exactly as Info-ZIP unzip
// extracts them; damaged archives stop with their messages and read-error codes; entry
// names never lead outside the unzip folder; passwords; the run's own abort point.
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "sfx_fixture.h"
#include "unzip/walk.h"

namespace {

using fixture::MakeSfx;
using fixture::MakeZip;
using fixture::ReadErrorText;
using fixture::Shell;
using fixture::Text;
using fixture::Zip;
using fixture::ZipItem;

struct WalkTest : fixture::SfxTest {};

// A self-extractor whose header names no end record: its directory is not compared.
std::string Unchecked(const std::vector<ZipItem>& items) {
  return MakeSfx(MakeZip(items, fixture::PrefixLength()).bytes, 0);
}

// ---- Archives made by other tools -----------------------------------------------------

// Files, sizes and times of every file, and every folder, under root: one line each.
std::string Listing(const std::string& root) {
  return Shell("cd '" + root + "' && find . -mindepth 1 \\( -type f -printf 'f %P %s %T@\\n' \\) "
               "-o \\( -type d -printf 'd %P\\n' \\) | sort");
}

bool SameContents(const std::string& a, const std::string& b) {
  return Shell("diff -r '" + a + "' '" + b + "' >/dev/null 2>&1 && echo same") == "same\n";
}

struct ToolCase {
  const char* name;
  const char* command;   // run in the source folder; "$A" is the archive to make
  const char* password;  // for the engine and for unzip
  bool streamed;         // zeros in local headers: needs brivel-make to fill them in
};

const ToolCase toolCases[] = {
    {"zip default", "zip -q -X -r \"$A\" .", nullptr, false},
    {"zip -0", "zip -q -X -r -0 \"$A\" .", nullptr, false},
    {"zip -1", "zip -q -X -r -1 \"$A\" .", nullptr, false},
    {"zip -9", "zip -q -X -r -9 \"$A\" .", nullptr, false},
    {"zip -P", "zip -q -X -r -P secret \"$A\" .", "secret", false},
    {"7z deflate", "7z a -tzip \"$A\" . >/dev/null", nullptr, false},
    {"7z store", "7z a -tzip -mx0 \"$A\" . >/dev/null", nullptr, false},
    {"7z ZipCrypto", "7z a -tzip -psecret -mem=ZipCrypto \"$A\" . >/dev/null", "secret", false},
    {"python zipfile",
     "python3 -c 'import os,sys,zipfile\n"
     "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
     "for i, (d, ds, fs) in enumerate(sorted(os.walk(\".\"))):\n"
     "  if d != \".\": z.write(d, d[2:])\n"
     "  for j, f in enumerate(sorted(fs)):\n"
     "    p = os.path.join(d, f)\n"
     "    z.write(p, p[2:], zipfile.ZIP_DEFLATED if (i + j) % 2 else zipfile.ZIP_STORED)\n"
     "' \"$A\"",
     nullptr, false},
    {"bsdtar", "bsdtar --format zip -cf \"$A\" *", nullptr, true},
    {"zip -fd", "zip -q -X -r -fd \"$A\" .", nullptr, true},
    {"zip from a pipe", "zip -q -X -r - . | cat > \"$A\"", nullptr, true},
};

struct ToolTest : WalkTest, ::testing::WithParamInterface<ToolCase> {
  static std::string source;

  static void SetUpTestSuite() {
    char name[] = "/tmp/brivel_source_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    source = name;
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of the notes\n";
    std::string noise(300000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = (char)((x = x * 1103515245 + 12345) >> 24);
    std::string exact(2048, 'e');
    Shell("mkdir -p '" + source + "/text/deep/er' '" + source + "/bin' '" + source + "/empty dir'");
    fixture::WriteFile(source + "/empty.txt", "");
    fixture::WriteFile(source + "/exact.bin", exact);
    fixture::WriteFile(source + "/text/readme.txt", text);
    fixture::WriteFile(source + "/text/deep/er/notes.md", text.substr(0, 5000));
    fixture::WriteFile(source + "/bin/noise.bin", noise);
    fixture::WriteFile(source + "/bin/zeros.bin", std::string(1 << 20, '\0'));
    // Even seconds: the DOS time keeps them exactly.
    Shell("find '" + source + "' -exec touch -d '2021-06-15 10:20:30' {} +");
  }
  static void TearDownTestSuite() { Shell("rm -rf '" + source + "'"); }
};
std::string ToolTest::source;

std::string MakeTool() { return BRIVEL_BINARY_DIR "/tools/make/brivel-make"; }
std::string Stub() { return BRIVEL_BINARY_DIR "/win32/brivel-sfx.exe"; }

TEST_P(ToolTest, ExtractsLikeUnzip) {
  const ToolCase& c = GetParam();
  std::string archive = dir + "/tool.zip";
  Shell("cd '" + source + "' && A='" + archive + "' && " + c.command);
  ASSERT_TRUE(fixture::Exists(archive)) << c.command;

  std::string sfx = dir + "/tool.sfx";
  if (c.streamed) {
    if (access(MakeTool().c_str(), X_OK) != 0 || access(Stub().c_str(), R_OK) != 0)
      FAIL() << "streamed archives need brivel-make and the stub";
    Shell("'" + MakeTool() + "' --stub '" + Stub() + "' -o '" + sfx + "' '" + archive + "'");
    ASSERT_TRUE(fixture::Exists(sfx));
  } else {
    fixture::WriteFile(sfx, fixture::WrapArchive(fixture::ReadFile(archive)));
  }
  ASSERT_EQ(ExtractFile(sfx, "", c.password, 0, out), 0) << LastMessage();

  std::string reference = dir + "/reference";
  Shell(std::string("unzip -qq ") + (c.password ? "-P secret " : "") + "'" + archive + "' -d '" +
        reference + "'");
  std::string expected = Listing(reference);
  ASSERT_NE(expected.find("bin/noise.bin 300000"), std::string::npos) << expected;
  EXPECT_EQ(Listing(out), expected);
  EXPECT_TRUE(SameContents(out, reference));
  EXPECT_EQ(ctx.filesDone, 6);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolTest, ::testing::ValuesIn(toolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; p++)
                             name += isalnum((unsigned char)*p) ? *p : '_';
                           return name;
                         });

// ---- The record loop -----------------------------------------------------------------

TEST_F(WalkTest, ArchiveOfOnlyAnEndRecordExtractsNothing) {
  EXPECT_EQ(Extract(MakeSfx(std::vector<ZipItem>{})), 0);
  EXPECT_EQ(ctx.filesDone, 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(WalkTest, MarkersFolderEntriesAndDescriptorsArePassedOver) {
  ZipItem folder{"d/", ""};
  folder.method = 0;
  ZipItem folderWithBytes{"e/", "xy", 0};  // compressed size 2, uncompressed size 0
  folderWithBytes.uncompressedSize = 0;
  ZipItem described{"d/desc.txt", "described", 8};
  described.descriptor = true;
  Zip zip = MakeZip({folder, folderWithBytes, described, {"last.txt", "last"}},
                    fixture::PrefixLength() + 4);
  // A temporary spanning marker in front of the first record is passed over.
  std::string archive = "PK00" + zip.bytes;
  ASSERT_EQ(Extract(fixture::MakeSfx(archive, zip.endRecord + 4)), 0) << LastMessage();
  EXPECT_TRUE(fixture::Exists(out + "/d"));
  EXPECT_TRUE(fixture::Exists(out + "/e"));
  EXPECT_EQ(fixture::ReadFile(out + "/d/desc.txt"), "described");
  EXPECT_EQ(fixture::ReadFile(out + "/last.txt"), "last");
  EXPECT_EQ(ctx.filesDone, 2);
}

// A damaged archive: the bytes of a sound one cut at a position or with bytes replaced.
struct Damage {
  const char* what;
  int cutFrom;         // -1: not cut; else cut at this many bytes after the anchor
  int anchor;          // 0 first local header, 1 first data, 2 central directory, 3 end record
  const char* insert;  // bytes put at the anchor (instead of cutting)
  std::string expected;
};

TEST_F(WalkTest, DamagedArchivesStopWithTheirMessage) {
  std::string sfxPath = dir + "/test.sfx";
  ZipItem locked{"locked.txt", "secret data", 0};
  locked.password = "pw";
  std::vector<ZipItem> items = {{"first.txt", std::string(5000, 'f'), 0}, locked};
  Zip zip = MakeZip(items, fixture::PrefixLength());
  uint32_t anchors[] = {0, zip.dataStart[0], zip.centralStart, zip.endRecord};
  const Damage cases[] = {
      {"signature cut", 2, 0, nullptr, ReadErrorText(sfxPath, 9)},
      {"nothing after the last entry", 0, 2, nullptr, ReadErrorText(sfxPath, 9)},
      {"local header cut", 20, 0, nullptr, ReadErrorText(sfxPath, 4)},
      {"name cut", 33, 0, nullptr, ReadErrorText(sfxPath, 1)},
      {"data cut", 2049, 1, nullptr, ReadErrorText(sfxPath, 2)},
      {"central header cut", 30, 2, nullptr, ReadErrorText(sfxPath, 6)},
      {"central name cut", 50, 2, nullptr, ReadErrorText(sfxPath, 1)},
      {"end record cut", 10, 3, nullptr, ReadErrorText(sfxPath, 7)},
      {"bad signature", -1, 2, "PK\x03\x05", GetMessageText(MSG_INVALID_HEADER)},
      {"spanning signature, not spanned", -1, 0, "PK\x07\x08", GetMessageText(MSG_INVALID_HEADER)},
  };
  for (const Damage& d : cases) {
    std::string bytes = zip.bytes;
    uint32_t at = anchors[d.anchor];
    if (d.insert) bytes.insert(at, d.insert, 4);
    else bytes.resize(at + d.cutFrom);
    Shell("rm -rf '" + out + "'");
    EXPECT_EQ(Extract(fixture::MakeSfx(bytes, 0), "", "pw"), 2) << d.what;
    EXPECT_EQ(LastMessage(), d.expected) << d.what;
  }
  // The encryption header cut: the entry ends 5 bytes into it.
  std::string bytes = zip.bytes.substr(0, zip.dataStart[1] + 5);
  EXPECT_EQ(Extract(fixture::MakeSfx(bytes, 0), "", "pw"), 2);
  EXPECT_EQ(LastMessage(), ReadErrorText(sfxPath, 14));
}

// A deflated entry whose stated compressed size runs over 2,000 bytes past its stream,
// with a whole local entry in those bytes: listed as one entry by every tool, it must never be
// extracted as two. Where the directory is not compared, the stream's end decides.
TEST_F(WalkTest, DataAfterADeflatedStreamIsDamageNotAnotherEntry) {
  Zip inner = MakeZip({{"bin/version.dll", "planted", 0}});
  std::string hidden = inner.bytes.substr(0, inner.centralStart);
  ZipItem carrier{"readme.txt", std::string(3000, 'r')};
  // The walk used to go on after the last input block the stream took: the hidden entry
  // lies right there.
  carrier.stream = fixture::Deflate(carrier.data);
  carrier.stream.resize(STAGING_LIMIT, '\0');
  carrier.stream += hidden;
  ZipItem after{"after.txt", "after"};
  for (bool compared : {true, false}) {
    SCOPED_TRACE(compared ? "directory compared" : "no end record");
    std::string sfx = compared ? MakeSfx({carrier, after}) : Unchecked({carrier, after});
    Shell("rm -rf '" + out + "'");
    EXPECT_EQ(Extract(sfx), 2);
    EXPECT_EQ(LastMessage(), Text(MSG_WRONG_SIZE, Target("readme.txt").c_str()));
    EXPECT_FALSE(fixture::Exists(out + "/bin"));
    EXPECT_FALSE(fixture::Exists(out + "/readme.txt"));
    EXPECT_EQ(Test(sfx), 2);
    EXPECT_EQ(LastMessage(), Text(MSG_WRONG_SIZE, "readme.txt"));
  }
  // A folder entry's stated data is passed over whatever its size says: a whole entry
  // inside it is never walked.
  ZipItem folder{"docs/", hidden, 0};
  folder.uncompressedSize = 5;
  Shell("rm -rf '" + out + "'");
  EXPECT_EQ(Extract(Unchecked({folder, after})), 0) << LastMessage();
  EXPECT_TRUE(fixture::Exists(out + "/docs"));
  EXPECT_FALSE(fixture::Exists(out + "/bin"));
  EXPECT_EQ(fixture::ReadFile(out + "/after.txt"), "after");
  // A stream that needs more than its stated size is cut: damage of the same kind.
  ZipItem cut{"cut.txt", std::string(3000, 'c')};
  cut.stream = fixture::Deflate(cut.data + "tail of another kind");
  cut.stream.resize(cut.stream.size() - 3);
  cut.data += "tail of another kind";
  EXPECT_EQ(Extract(MakeSfx({cut})), 2);
  EXPECT_FALSE(fixture::Exists(out + "/cut.txt"));
}

// The directory is compared with the entries the walk meets: a local entry it does not
// list, or a listed entry the walk does not meet, is damage.
TEST_F(WalkTest, EntriesAndTheDirectoryMustAgreeOneForOne) {
  Zip one = MakeZip({{"one.txt", "1"}}, fixture::PrefixLength());
  Zip two = MakeZip({{"one.txt", "1"}, {"two.txt", "2"}}, fixture::PrefixLength());
  // One local entry more than the directory lists: the second entry's local record put
  // in front of the one-entry directory.
  std::string extra = two.bytes.substr(0, two.centralStart) + one.bytes.substr(one.centralStart);
  uint32_t end = (uint32_t)extra.rfind(std::string("PK\x05\x06", 4));
  std::string moved = extra.substr(end + 16, 4);  // the directory's offset moved behind the new entry
  uint32_t start = fixture::PrefixLength() + two.centralStart;
  extra.replace(end + 16, 4, std::string((const char*)&start, 4));
  EXPECT_EQ(Extract(MakeSfx(extra, end)), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_DAMAGED));
  EXPECT_TRUE(fixture::Exists(out + "/one.txt"));
  EXPECT_FALSE(fixture::Exists(out + "/two.txt"));
  // One listed entry that has no local record: the first entry's records only, with the
  // two-entry directory.
  std::string missing = one.bytes.substr(0, one.centralStart) + two.bytes.substr(two.centralStart);
  end = (uint32_t)missing.rfind(std::string("PK\x05\x06", 4));
  start = fixture::PrefixLength() + one.centralStart;
  missing.replace(end + 16, 4, std::string((const char*)&start, 4));
  Shell("rm -rf '" + out + "'");
  EXPECT_EQ(Extract(MakeSfx(missing, end)), 2);
  EXPECT_EQ(LastMessage(), Text(MSG_HEADER_MISMATCH, "two.txt"));
}

TEST_F(WalkTest, NameLengths) {
  std::string name200(200, 'n'), name201(201, 'n');
  EXPECT_EQ(Extract(MakeSfx({{name200, "ok"}})), 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/" + name200), "ok");

  Shell("rm -rf '" + out + "'");
  EXPECT_EQ(Extract(MakeSfx({{name201, "long"}})), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));
  EXPECT_FALSE(fixture::Exists(out + "/" + name201.substr(0, 200)));

  // Read past by the walk, where no end record asks for the directory to be compared.
  ZipItem longCentral{"short.txt", "x"};
  longCentral.centralName = name201;
  EXPECT_EQ(Extract(Unchecked({longCentral})), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));

  // A local entry without a name cannot be placed: a damaged record.
  EXPECT_EQ(Extract(MakeSfx({{"", "nameless"}})), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_INVALID_HEADER));
}

TEST_F(WalkTest, HugeSizeIsPassedOverForwardNeverBackward) {
  // A folder entry whose compressed size, read as a signed seek, would step back onto
  // its own header: the walk must go on forward, run out of file and stop.
  ZipItem loop{"loop/", ""};
  loop.method = 0;
  loop.compressedSize = 0x100000000LL - 30 - 5;
  loop.uncompressedSize = 0;
  EXPECT_EQ(Extract(MakeSfx({loop})), 2);
  EXPECT_EQ(LastMessage(), ReadErrorText(dir + "/test.sfx", 9));
}

TEST_F(WalkTest, ArchiveStartBeyondTheFileIsAReadError) {
  std::string sfx = MakeSfx({{"a.txt", "a"}});
  // No CRC check, no options block, no end record, an archive start 2 GiB in: positions are 64-bit, so
  // the seek goes there and the first record's signature is not found.
  sfx.replace(64 + 248 + 8, 16, std::string("\0\0\0\0\0\0\0\x80\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(Extract(sfx), 2);
  EXPECT_EQ(LastMessage(), ReadErrorText(dir + "/test.sfx", 9));
}

// ---- Entry names stay inside the unzip folder and name no device ------------------------

TEST_F(WalkTest, UnsafeNamesStopTheRunAndWriteNothingOutside) {
  std::string c = dir + "/c", share = dir + "/share";
  mkdir(c.c_str(), 0777);
  mkdir(share.c_str(), 0777);
  OsMapDrive("C:", c.c_str(), 3, nullptr);
  OsMapDrive("\\\\server\\share", share.c_str(), 4, nullptr);
  const char* names[] = {
      "../evil.txt",  "..\\evil.txt",  "a/../../evil.txt", "C:evil.txt",         "C:\\evil.txt",
      "name:stream",  "//evil.txt",    "/../evil.txt",     "\\\\server\\share\\evil.txt",
      "../evil/",     ".../evil.txt",
      // Windows would send these to a device and count the file as unzipped.
      "nul",          "aux",           "nul.txt",          "com1.txt",           "sub/NUL.log",
      "conout$",      "lpt3/x",
  };
  for (const char* name : names) {
    Shell("rm -rf '" + out + "'");
    EXPECT_EQ(Extract(MakeSfx({{"first.txt", "1"}, {name, "evil"}, {"after.txt", "2"}})), 2) << name;
    EXPECT_EQ(LastMessage(), Text(MSG_UNSAFE_NAME, name)) << name;
    EXPECT_EQ(fixture::ReadFile(out + "/first.txt"), "1") << name;
    EXPECT_FALSE(fixture::Exists(out + "/after.txt")) << name;
    // Nothing but the self-extractor, the unzip folder and the mapped roots, all empty.
    EXPECT_EQ(Shell("cd '" + dir + "' && find . -mindepth 1 | sort"),
              "./c\n./out\n./out/first.txt\n./share\n./test.sfx\n")
        << name;
  }
  EXPECT_FALSE(fixture::Exists("/tmp/evil.txt"));
}

// Names that stay inside but could not be written as named stop the run before anything
// of them is made, and -t tells the same as a run does.
TEST_F(WalkTest, NamesExtractionCouldNotWriteAsNamedAreRefused) {
  struct Case {
    const char* name;
    int message;
  } cases[] = {
      {"/", MSG_INVALID_NAME},         {"\\", MSG_INVALID_NAME},      {"a//b.txt", MSG_INVALID_NAME},
      {"a/\\b.txt", MSG_INVALID_NAME}, {"dir//", MSG_INVALID_NAME},   {"a./b.txt", MSG_INVALID_NAME},
      {"a /b.txt", MSG_INVALID_NAME},  {"name.", MSG_INVALID_NAME},     {"dir./", MSG_INVALID_NAME},
      {"//x", MSG_UNSAFE_NAME},        {"//x/", MSG_UNSAFE_NAME},
  };
  for (const Case& c : cases) {
    bool folder = IsSeparator(c.name[strlen(c.name) - 1]);
    std::string sfx = MakeSfx({{"first.txt", "1"}, {c.name, folder ? "" : "bad"}, {"after.txt", "2"}});
    EXPECT_EQ(Test(sfx), 2) << c.name;
    EXPECT_EQ(LastMessage(), Text(c.message, c.name)) << "-t " << c.name;
    Shell("rm -rf '" + out + "'");
    EXPECT_EQ(Extract(sfx), 2) << c.name;
    EXPECT_EQ(LastMessage(), Text(c.message, c.name)) << c.name;
    EXPECT_EQ(Shell("cd '" + out + "' && find . -mindepth 1"), "./first.txt\n") << c.name;
  }
}

TEST_F(WalkTest, OneLeadingSeparatorIsDroppedEvenWithoutAFolder) {
  EXPECT_EQ(Extract(MakeSfx({{"/top.txt", "t"}, {"\\sub/x.txt", "x"}})), 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/top.txt"), "t");
  EXPECT_EQ(fixture::ReadFile(out + "/sub/x.txt"), "x");
  // An empty unzip folder resolves against the current folder, not the root.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  fixture::WriteFile(dir + "/rel.sfx", MakeSfx({{"/rel.txt", "r"}, {"/reldir/", ""}}));
  int code = ExtractFile(dir + "/rel.sfx", "", nullptr, 0, "");
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(code, 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(dir + "/rel.txt"), "r");
  EXPECT_TRUE(fixture::Exists(dir + "/reldir"));
}

// ---- Names in UTF-8 ----------------------------------------------------------------------

const char CJK[] = "\xE6\x97\xA5";     // U+65E5: three bytes, one UTF-16 unit
const char EMOJI[] = "\xF0\x9F\x98\x80";  // U+1F600: four bytes, two units

// Info-ZIP's Unicode Path extra field for stored: version, CRC-32 of stored, UTF-8 name.
std::string UnicodePath(const std::string& stored, const std::string& name, int version = 1,
                        int64_t crc = -1) {
  std::string field;
  fixture::Put16(field, 0x7075);
  fixture::Put16(field, 5 + name.size());
  field += (char)version;
  fixture::Put32(field, crc >= 0 ? (uint32_t)crc : fixture::Crc(stored));
  return field + name;
}

TEST_F(WalkTest, NamesMarkedUtf8AreWrittenAsTheyAre) {
  std::string uber = "\xC3\x9C" "ber uns.txt", folder = std::string("\xE6\x97\xA5\xE6\x9C\xAC") + "/";
  std::string greek = "\xCE\xB1\xCE\xB2.txt", emoji = std::string(EMOJI) + ".txt";
  std::vector<ZipItem> items = {{uber, "u"}, {folder + greek, "g"}, {emoji, "e"}};
  for (ZipItem& item : items) item.flags = 0x0800;
  EXPECT_EQ(Extract(MakeSfx(items)), 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/" + uber), "u");
  EXPECT_EQ(fixture::ReadFile(out + "/" + folder + greek), "g");
  EXPECT_EQ(fixture::ReadFile(out + "/" + emoji), "e");
}

TEST_F(WalkTest, UnicodePathFieldNamesTheFileWhenMadeForThisName) {
  std::string stored = "caf\x82.txt", utf8 = "caf\xC3\xA9.txt";  // CP437 and UTF-8 "café.txt"
  struct Case {
    const char* what;
    std::string extra;
    std::string written;
  } cases[] = {
      {"matching field", UnicodePath(stored, utf8), utf8},
      {"after another field", std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9) + UnicodePath(stored, utf8), utf8},
      {"CRC of another name: the name changed since", UnicodePath(stored, utf8, 1, fixture::Crc("old.txt")), stored},
      {"a version not known", UnicodePath(stored, utf8, 2), stored},
      {"no name in it", UnicodePath(stored, ""), stored},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "'");
    ZipItem item{stored, "data"};
    item.extra = c.extra;
    EXPECT_EQ(Extract(MakeSfx({item, {"next.txt", "n"}})), 0) << c.what << ": " << LastMessage();
    EXPECT_EQ(fixture::ReadFile(out + "/" + c.written), "data") << c.what;
    // The field is read whole: the next entry comes right after it.
    EXPECT_EQ(fixture::ReadFile(out + "/next.txt"), "n") << c.what;
  }
}

TEST_F(WalkTest, InvalidUtf8WhereDeclaredStopsTheRunNamingTheEntry) {
  std::string bad = "caf\xE9.txt";
  ZipItem flagged{bad, "x"};
  flagged.flags = 0x0800;
  ZipItem viaField{"cafe.txt", "x"};
  viaField.extra = UnicodePath("cafe.txt", bad);
  ZipItem overlong{"a\xC0\xAF..\xC0\xAF" "b", "x"};  // an overlong "/" hides a ".." component
  overlong.flags = 0x0800;
  for (const ZipItem& item : {flagged, viaField, overlong}) {
    Shell("rm -rf '" + out + "'");
    EXPECT_EQ(Extract(MakeSfx({{"first.txt", "1"}, item, {"after.txt", "2"}})), 2) << item.name;
    EXPECT_EQ(LastMessage(), Text(MSG_BAD_UTF8_NAME, (item.extra.empty() ? item.name : bad).c_str()));
    EXPECT_EQ(fixture::ReadFile(out + "/first.txt"), "1");
    EXPECT_EQ(Shell("cd '" + out + "' && find . -mindepth 1 | sort"), "./first.txt\n") << item.name;
  }
  // Unmarked, the same bytes are ANSI text and written as they are.
  Shell("rm -rf '" + out + "'");
  EXPECT_EQ(Extract(MakeSfx({{bad, "ansi"}})), 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/" + bad), "ansi");
}

// The limit of 200 counts UTF-16 units in a UTF-8 name, bytes in an ANSI one.
TEST_F(WalkTest, Utf8NameLengthsCountUnits) {
  // In folders: a component of the host's file system holds at most 255 bytes.
  std::string cjk200, emoji200;
  for (int i = 0; i < 200; i++) cjk200 += i % 50 == 48 ? "/" : CJK;
  for (int i = 0; i < 99; i++) emoji200 += i == 49 ? "/" : EMOJI;
  emoji200 += "xyz";
  struct Case {
    std::string name;
    int code;
  } cases[] = {
      {cjk200, 0},             // 200 units, 597 bytes
      {cjk200 + "x", 2},       // 201 units
      {emoji200, 0},           // 200 units, 396 bytes
      {emoji200 + "x", 2},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "'");
    ZipItem item{c.name, "n"};
    item.flags = 0x0800;
    ASSERT_EQ(Extract(MakeSfx({item})), c.code) << c.name.size() << ": " << LastMessage();
    if (c.code) EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));
    else EXPECT_EQ(fixture::ReadFile(out + "/" + c.name), "n");
  }
  // Unmarked, the same 600 bytes are 600 ANSI characters.
  EXPECT_EQ(Extract(MakeSfx({{cjk200, "n"}})), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));
  // A central record's name is limited the same way where the walk reads past it.
  ZipItem central{"short.txt", "x"};
  central.centralName = cjk200;
  central.flags = 0x0800;
  EXPECT_EQ(Extract(Unchecked({central})), 0) << LastMessage();
  central.centralName = cjk200 + cjk200;
  Shell("rm -rf '" + out + "'");
  EXPECT_EQ(Extract(Unchecked({central})), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));
}

// ---- Passwords -----------------------------------------------------------------------

TEST_F(WalkTest, Passwords) {
  ZipItem one{"one.txt", "first secret", 8};
  one.password = "pw";
  ZipItem plain{"plain.txt", "in the clear", 8};
  ZipItem two{"two.txt", std::string(5000, 's'), 0};  // stored: exactly its bytes come out
  two.password = "pw";
  ZipItem described{"three.txt", "checked by the time", 8};
  described.password = "pw";
  described.descriptor = true;
  std::string sfx = MakeSfx({one, plain, two, described});

  // Every encrypted entry starts again from the password.
  ASSERT_EQ(Extract(sfx, "", "pw"), 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/one.txt"), one.data);
  EXPECT_EQ(fixture::ReadFile(out + "/plain.txt"), plain.data);
  EXPECT_EQ(fixture::ReadFile(out + "/two.txt"), two.data);
  EXPECT_EQ(fixture::ReadFile(out + "/three.txt"), described.data);

  Shell("rm -rf '" + out + "'");
  EXPECT_EQ(Extract(sfx, "", "wrong"), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_WRONG_PASSWORD));
  Shell("rm -rf '" + out + "'");
  EXPECT_EQ(Extract(sfx), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_NO_PASSWORD));

  // A check byte that does not match is a wrong password, whatever was typed.
  ZipItem badCheck = one;
  badCheck.checkByte = (uint8_t)(fixture::Crc(one.data) >> 24) ^ 1;
  EXPECT_EQ(Extract(MakeSfx({badCheck}), "", "pw"), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_WRONG_PASSWORD));
}

// Strong encryption (flag bit 6), and AES (method 99) without its 0x9901 field or with one
// of a version, vendor or strength not known, are not read: the run says so, naming the
// entry, instead of calling the right password wrong.
TEST_F(WalkTest, EncryptionThatIsNotSupportedIsNamedAsSuch) {
  std::vector<ZipItem> items;
  // The field's version, vendor, strength (AES-256) and method inside (deflated).
  for (std::string field : {std::string(), std::string("\x02\x00" "AE\x04\x08\x00", 7),
                            std::string("\x02\x00" "XY\x03\x08\x00", 7), std::string("\x03\x00" "AE\x03\x08\x00", 7)}) {
    ZipItem aes{"aes" + std::to_string(items.size()) + ".bin", std::string(40, 'a'), 99};  // kept as given
    aes.password = "pw";
    if (!field.empty()) aes.extra = std::string("\x01\x99\x07\x00", 4) + field;
    items.push_back(aes);
  }
  ZipItem strong{"strong.txt", "strongly encrypted", 8};
  strong.password = "pw";
  strong.flags = 0x0040;
  items.push_back(strong);
  for (const ZipItem& item : items) {
    std::string sfx = MakeSfx({{"first.txt", "1"}, item});
    EXPECT_EQ(Test(sfx, "pw"), 2) << item.name;
    EXPECT_EQ(LastMessage(), Text(MSG_UNSUPPORTED_ENCRYPTION, item.name.c_str())) << item.name;
    Shell("rm -rf '" + out + "'");
    EXPECT_EQ(Extract(sfx, "", "pw"), 2) << item.name;
    EXPECT_EQ(LastMessage(), Text(MSG_UNSUPPORTED_ENCRYPTION, item.name.c_str())) << item.name;
    EXPECT_EQ(Shell("cd '" + out + "' && find . -mindepth 1"), "./first.txt\n") << item.name;
  }
}

TEST_F(WalkTest, DeclinedEncryptedEntryIsNeverChecked) {
  ZipItem locked{"locked.txt", "secret", 8};
  locked.password = "pw";
  mkdir(out.c_str(), 0777);
  fixture::WriteFile(out + "/locked.txt", "mine");
  // No password at all: declining the entry passes over its data, header included.
  EXPECT_EQ(Extract(MakeSfx({locked, {"after.txt", "after"}}), "n\n"), 0) << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/locked.txt"), "mine");
  EXPECT_EQ(fixture::ReadFile(out + "/after.txt"), "after");
  EXPECT_EQ(ctx.filesDone, 1);
}

// ---- The run's abort point -----------------------------------------------------------

int runResult;

// Runs the walk under an abort point of its own, then unwinds: the unwind must come back
// here, not into the run that has returned.
int RunThenUnwind() {
  AbortContext previous = AbortPoint;
  runResult = -1;
  int code = ARM_ABORT_POINT();
  if (code == 0) {
    runResult = UnzipArchive();
    Unwind(2);
  }
  AbortPoint = previous;
  return code;
}

TEST_F(WalkTest, RunRestoresTheAbortPointArmedBeforeIt) {
  ASSERT_EQ(Extract(MakeSfx({{"a.txt", "a"}})), 0);
  ctx.overwrite = 1;
  EXPECT_EQ(RunThenUnwind(), 2);
  EXPECT_EQ(runResult, 0);
  // The same after a run that ended by an unwind of its own.
  ASSERT_EQ(Extract(MakeSfx({{"a.txt", "a", 12}}), "", nullptr, 1), 2);
  EXPECT_EQ(RunThenUnwind(), 2);
  EXPECT_EQ(runResult, 2);
  EXPECT_EQ(ctx.busy, 0);
  EXPECT_EQ(ctx.output, 0);
}

}  // namespace
