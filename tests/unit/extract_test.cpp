// Entry extraction to disk: target paths, folders made top down (drives and shares through
// the platform's drive map), the overwrite question, file times, CRC and write failures.
#include <dirent.h>
#include <stdio.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include "sfx_fixture.h"
#include "unzip/ui_ops.h"
#include "unzip/extract.h"

namespace {

using fixture::MakeSfx;
using fixture::Shell;
using fixture::Text;
using fixture::ZipItem;

struct ExtractTest : fixture::SfxTest {};

// The names in a folder, sorted; none when it does not exist.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The name a file is written under until its CRC has been checked: "~bv" and 8 hex digits
// from the random source.
const size_t TEMP_NAME_LENGTH = 11;

bool IsTempName(const std::string& name) {
  return name.size() == TEMP_NAME_LENGTH && name.compare(0, 3, "~bv") == 0 &&
         name.find_first_not_of("0123456789abcdef", 3) == std::string::npos;
}

std::string TempName(uint32_t random) {
  char name[16];
  snprintf(name, sizeof name, "~bv%08x", random);
  return name;
}

TEST_F(ExtractTest, JoinTargetPathJoinsUnderTheFolderWithBackslashes) {
  struct Case {
    const char* folder;
    const char* name;
    const char* target;
  } cases[] = {
      {"D:\\out", "a/b/c.txt", "D:\\out\\a\\b\\c.txt"},
      {"D:\\out\\", "x", "D:\\out\\x"},  // no doubled separator
      {"D:/out/", "x", "D:\\out\\x"},
      {"D:\\out", "/x", "D:\\out\\x"},  // one leading separator is dropped
      {"D:\\out", "\\x", "D:\\out\\x"},
      {"", "/x/y", "x\\y"},  // ... also without a folder, where it would make the name absolute
      {"", "a/b", "a\\b"},
  };
  for (const Case& c : cases) {
    CopyText(ctx.unzipFolder, c.folder, PATH_SIZE);
    CopyText(ctx.entryName, c.name, PATH_SIZE);
    EXPECT_TRUE(JoinTargetPath());
    EXPECT_STREQ(ctx.entryName, c.target) << c.folder << " + " << c.name;
  }
}

TEST_F(ExtractTest, TargetPathThatDoesNotFitIsRefusedWithMessage50) {
  std::string folder(250, 'f');
  CopyText(ctx.unzipFolder, folder.c_str(), PATH_SIZE);
  CopyText(ctx.entryName, std::string(12, 'n').c_str(), PATH_SIZE);  // 263 characters: fits
  EXPECT_EQ(Catch([] { JoinTargetPath(); }), 0);
  EXPECT_EQ(std::string(ctx.entryName), folder + "\\" + std::string(12, 'n'));
  CopyText(ctx.entryName, std::string(13, 'n').c_str(), PATH_SIZE);
  EXPECT_EQ(Catch([] { JoinTargetPath(); }), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));
}

// Counted in UTF-16 units, as Windows counts paths: 12 CJK characters are 36 bytes.
TEST_F(ExtractTest, TargetPathIsCountedInUtf16Units) {
  std::string folder(250, 'f'), twelve, thirteen;
  for (int i = 0; i < 12; i++) twelve += "\xE6\x97\xA5";
  thirteen = twelve + "\xE6\x97\xA5";
  CopyText(ctx.unzipFolder, folder.c_str(), PATH_SIZE);
  CopyText(ctx.entryName, twelve.c_str(), PATH_SIZE);  // 263 units: fits
  EXPECT_EQ(Catch([] { JoinTargetPath(); }), 0);
  EXPECT_EQ(std::string(ctx.entryName), folder + "\\" + twelve);
  CopyText(ctx.entryName, thirteen.c_str(), PATH_SIZE);
  EXPECT_EQ(Catch([] { JoinTargetPath(); }), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));
}

TEST_F(ExtractTest, FoldersAreMadeTopDownOnAMappedDrive) {
  std::string root = dir + "/d";
  mkdir(root.c_str(), 0777);
  OsMapDrive("D:", root.c_str(), 3, nullptr);
  CopyText(ctx.unzipFolder, "D:\\out", PATH_SIZE);
  CopyText(ctx.entryName, "a/b/c.txt", PATH_SIZE);
  ASSERT_EQ(Catch([] { JoinTargetPath(), MakeFolders(); }), 0);
  EXPECT_TRUE(fixture::Exists(root + "/out/a/b"));
  EXPECT_FALSE(fixture::Exists(root + "/out/a/b/c.txt"));
  // The whole run puts the file there too.
  ASSERT_EQ(Extract(MakeSfx({{"a/b/c.txt", "abc"}}), "", nullptr, 0, "D:\\out2"), 0);
  EXPECT_EQ(fixture::ReadFile(root + "/out2/a/b/c.txt"), "abc");
}

TEST_F(ExtractTest, InvalidDriveIsMessage45NamingTheLetter) {
  OsMapDrive("E:", nullptr, 1, nullptr);  // a drive without a root
  for (const char* folder : {"Q:\\out", "E:\\out"}) {
    EXPECT_EQ(Extract(MakeSfx({{"a.txt", "x"}}), "", nullptr, 0, folder), 2);
    EXPECT_EQ(LastMessage(), Text(MSG_INVALID_DRIVE, std::string(1, folder[0]).c_str())) << folder;
  }
}

TEST_F(ExtractTest, UncFolderMakesOnlyLevelsBelowTheShare) {
  std::string share = dir + "/share";
  mkdir(share.c_str(), 0777);
  OsMapDrive("\\\\server\\share", share.c_str(), 4, nullptr);
  // Making the server or the share would fail (they are not folders of the map), so a
  // run that succeeds never tried.
  ASSERT_EQ(Extract(MakeSfx({{"a/b.txt", "unc"}, {"d/e/", ""}}), "", nullptr, 0,
                    "\\\\server\\share\\x"),
            0)
      << LastMessage();
  EXPECT_EQ(fixture::ReadFile(share + "/x/a/b.txt"), "unc");
  EXPECT_TRUE(fixture::Exists(share + "/x/d/e"));
}

TEST_F(ExtractTest, FolderThatCannotBeMadeIsMessage32WithThePathSoFar) {
  OsFailMakeFolder((out + "/a/b").c_str());
  EXPECT_EQ(Extract(MakeSfx({{"a/b/c.txt", "x"}})), 2);
  EXPECT_EQ(LastMessage(), Text(MSG_CANNOT_CREATE_FOLDER, Target("a\\b").c_str()));
  EXPECT_TRUE(fixture::Exists(out + "/a"));  // made before the failure, and kept
}

// One leading separator is dropped from every name, a folder's as a file's: "/top/" is
// the folder top under the unzip folder, never a level without a name.
TEST_F(ExtractTest, LeadingSeparatorIsDroppedFromFoldersAsFromFiles) {
  for (std::string s : {"/", "\\"}) {
    Shell("rm -rf '" + out + "'");
    std::vector<ZipItem> items = {{s + "top" + s, ""}, {s + "top" + s + "f.txt", "f"}, {s + "empty" + s, ""}};
    EXPECT_EQ(Extract(MakeSfx(items)), 0) << s << ": " << LastMessage();
    EXPECT_EQ(fixture::ReadFile(out + "/top/f.txt"), "f") << s;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"empty", "top"})) << s;
    EXPECT_FALSE(fixture::Exists("/top")) << s;
  }
}

TEST_F(ExtractTest, OverwriteQuestion) {
  struct Case {
    const char* answer;
    int overwrite;
    int code;
    const char* aAfter;  // a.txt after the run
    bool bMade;
    int filesDone;
    bool asked;
  } cases[] = {
      {"y\n", 0, 0, "new", true, 2, true},
      {"n\n", 0, 0, "old", true, 1, true},   // skipped: not counted, next entry still read
      {"c\n", 0, 1, "old", false, 0, true},  // Cancel ends the run with code 1
      {"", 0, 1, "old", false, 0, true},     // the end of the input answers Cancel
      {"", 1, 0, "new", true, 2, false},     // overwrite set: no question
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "'");
    mkdir(out.c_str(), 0777);
    fixture::WriteFile(out + "/a.txt", "old");
    int code = Extract(MakeSfx({{"a.txt", "new"}, {"b.txt", "B"}}), c.answer, nullptr, c.overwrite);
    EXPECT_EQ(code, c.code) << c.answer;
    EXPECT_EQ(fixture::ReadFile(out + "/a.txt"), c.aAfter) << c.answer;
    EXPECT_EQ(fixture::Exists(out + "/b.txt"), c.bMade) << c.answer;
    EXPECT_EQ(ctx.filesDone, c.filesDone) << c.answer;
    std::vector<std::string> shown = Messages();
    if (c.asked) {
      ASSERT_EQ(shown.size(), 1u) << c.answer;
      EXPECT_EQ(shown[0], Text(MSG_OVERWRITE_QUESTION, Target("a.txt").c_str()));
      EXPECT_EQ(events[0].type & 0xF, (unsigned)MB_YESNOCANCEL);
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST_F(ExtractTest, ExistingFolderOfTheTargetsNameIsAskedAboutThenMessage28) {
  mkdir(out.c_str(), 0777);
  mkdir((out + "/a.txt").c_str(), 0777);
  EXPECT_EQ(Extract(MakeSfx({{"a.txt", "new"}}), "y\n"), 2);
  std::vector<std::string> shown = Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], Text(MSG_OVERWRITE_QUESTION, Target("a.txt").c_str()));
  EXPECT_EQ(shown[1], Text(MSG_CANNOT_CREATE_FILE, Target("a.txt").c_str()));
  EXPECT_EQ(Names(out), std::vector<std::string>{"a.txt"});  // the folder, and no temporary file
}

TEST_F(ExtractTest, FileTimesAreClampedFieldByField) {
  ZipItem maxTime{"t1", "1"};
  maxTime.time = 0xFFFF;  // 31:63:62 -> 23:59:58
  ZipItem zeroDate{"t2", "2"};
  zeroDate.date = 45 << 9;  // day 0, month 0 of 2025 -> 1 January
  ZipItem month15{"t3", "3"};
  month15.date = 45 << 9 | 15 << 5 | 9;  // month 15 -> December
  ZipItem feb30{"t4", "4"};
  feb30.date = 45 << 9 | 2 << 5 | 30;  // no such day: the file keeps its write time
  time_t before = time(nullptr);
  ASSERT_EQ(Extract(MakeSfx({maxTime, zeroDate, month15, feb30})), 0);
  using fixture::LocalTime;
  using fixture::ModTime;
  EXPECT_EQ(ModTime(out + "/t1"), LocalTime(2025, 3, 11, 23, 59, 58));
  EXPECT_EQ(ModTime(out + "/t2"), LocalTime(2025, 1, 1, 13, 33, 52));
  EXPECT_EQ(ModTime(out + "/t3"), LocalTime(2025, 12, 9, 13, 33, 52));
  EXPECT_GE(ModTime(out + "/t4"), before);
}

TEST_F(ExtractTest, EmptyAndBlockSizedEntries) {
  std::string block(2048, 'b');
  for (size_t i = 0; i < block.size(); i++) block[i] = (char)(i * 7);
  ZipItem emptyStored{"empty0", "", 0};
  ZipItem emptyDeflated{"empty8", "", 8};  // two bytes of compressed data
  ZipItem exact{"exact", block, 0};
  ASSERT_EQ(fixture::Deflate("").size(), 2u);
  ASSERT_EQ(Extract(MakeSfx({emptyStored, emptyDeflated, exact})), 0);
  EXPECT_EQ(fixture::ReadFile(out + "/empty0"), "");
  EXPECT_EQ(fixture::ReadFile(out + "/empty8"), "");
  EXPECT_EQ(fixture::ReadFile(out + "/exact"), block);
  EXPECT_EQ(ctx.filesDone, 3);
  // A stored entry of 0 bytes reads nothing and shows no status.
  EXPECT_EQ(Statuses(), (std::vector<std::string>{Text(MSG_UNZIPPING, "empty8"), Text(MSG_UNZIPPING, "exact")}));
}

TEST_F(ExtractTest, CrcMismatchIsMessage30NamingTheTarget) {
  ZipItem bad{"bad.txt", "some contents"};
  bad.crc = 0x00001234;
  char computed[9];
  snprintf(computed, sizeof computed, "%08x", fixture::Crc(bad.data));
  EXPECT_EQ(Extract(MakeSfx({bad, {"next.txt", "never"}})), 2);
  EXPECT_EQ(LastMessage(), "ZIP damaged: file " + Target("bad.txt") + ": Bad CRC " + computed +
                               " (should be 00001234).  Possible cause: file transfer error.");
  EXPECT_FALSE(fixture::Exists(out + "/bad.txt"));
  EXPECT_FALSE(fixture::Exists(out + "/next.txt"));
  EXPECT_EQ(ctx.filesDone, 1);  // counted before the comparison
}

// An entry whose matches reach back into the entry before it (a stream made after a
// preset dictionary) would come out whole from what the window still holds: it is refused
// as damaged at its first such match, and none of its data is written.
TEST_F(ExtractTest, EntryReachingIntoThePreviousEntryIsDamaged) {
  std::string first;
  for (uint32_t i = 0; first.size() < 32768; i++) first += "line " + std::to_string(i * 7919 % 10007) + "\n";
  first.resize(32768);  // fills the window exactly: it ends with this entry's last bytes
  std::string second = first.substr(20000, 5000) + "and a tail of its own";
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  deflateSetDictionary(&z, (const Bytef*)first.data(), (uInt)first.size());
  std::string stream(deflateBound(&z, second.size()) + 16, '\0');
  z.next_in = (Bytef*)second.data();
  z.avail_in = (uInt)second.size();
  z.next_out = (Bytef*)&stream[0];
  z.avail_out = (uInt)stream.size();
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  ZipItem reaching{"second.txt", second};
  reaching.stream = stream;
  EXPECT_EQ(Extract(MakeSfx({{"first.txt", first}, reaching})), 2);
  EXPECT_EQ(LastMessage().rfind("ZIP damaged: file " + Target("second.txt") + ": Bad CRC ", 0), 0u)
      << LastMessage();
  EXPECT_EQ(fixture::ReadFile(out + "/first.txt"), first);
  EXPECT_FALSE(fixture::Exists(out + "/second.txt"));
}

TEST_F(ExtractTest, UnsupportedMethodIsMessage29AndLeavesNoFile) {
  ZipItem odd{"odd.bin", "raw bytes", 12};
  EXPECT_EQ(Extract(MakeSfx({odd})), 2);
  EXPECT_EQ(LastMessage(), GetMessageText(MSG_UNSUPPORTED_METHOD));
  EXPECT_EQ(Names(out), std::vector<std::string>{});
}

TEST_F(ExtractTest, ShortWriteIsMessage35NamingTheTarget) {
  std::string data(10000, 'w');
  for (int limit : {3000, 0, 9000}) {  // in a full block, at once, in the last partial block
    Shell("rm -rf '" + out + "'");
    OsFailWritesAfter(limit);
    EXPECT_EQ(Extract(MakeSfx({{"full.bin", data, 0}})), 2) << limit;
    OsFailWritesAfter(-1);
    EXPECT_EQ(LastMessage(), Text(MSG_WRITE_ERROR, Target("full.bin").c_str())) << limit;
    EXPECT_EQ(Names(out), std::vector<std::string>{}) << limit;
    EXPECT_EQ(ctx.output, 0);  // closed by the run's unwind
  }
}

TEST_F(ExtractTest, ReadOnlyTargetIsMessage28) {
  mkdir(out.c_str(), 0777);
  fixture::WriteFile(out + "/ro.txt", "keep");
  chmod((out + "/ro.txt").c_str(), 0444);
  EXPECT_EQ(Extract(MakeSfx({{"ro.txt", "new"}}), "", nullptr, 1), 2);
  EXPECT_EQ(LastMessage(), Text(MSG_CANNOT_CREATE_FILE, Target("ro.txt").c_str()));
  EXPECT_EQ(fixture::ReadFile(out + "/ro.txt"), "keep");
}

// Runs the self-extractor file as brivel-extract does, calling atLine with each line the
// terminal shows (messages, questions and status lines) as it is written: a question
// before it is answered, an entry's status line when its output file has just been
// created and nothing of its data is written yet.
std::function<void(const std::string&)> atLine;
ssize_t LineHook(void* cookie, const char* text, size_t size) {
  std::string& pending = *(std::string*)cookie;
  pending.append(text, size);
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (atLine) atLine(line);
  }
  return (ssize_t)size;
}

int ExtractWatching(ExtractTest& t, const std::string& sfx, const std::string& answers,
                    int overwrite, std::function<void(const std::string&)> step) {
  std::string path = t.dir + "/test.sfx";
  fixture::WriteFile(path, sfx);
  atLine = step;
  std::string messageLine, statusLine;
  cookie_io_functions_t hook = {nullptr, LineHook, nullptr, nullptr};
  FILE* messages = fopencookie(&messageLine, "w", hook);
  FILE* status = fopencookie(&statusLine, "w", hook);
  setvbuf(messages, nullptr, _IONBF, 0);
  setvbuf(status, nullptr, _IONBF, 0);
  ConsoleReset();
  std::string script = answers;
  FILE* in = script.empty() ? nullptr : fmemopen(&script[0], script.size(), "r");
  ConsoleUseStreams(in, messages, status);
  int code = OpenSelfExtractor(path.c_str());
  if (code == 0) code = RunUnzip(t.out.c_str(), overwrite);
  ConsoleUseStreams(nullptr, t.sink, nullptr);
  fclose(messages);
  fclose(status);
  if (in) fclose(in);
  atLine = nullptr;
  t.events = ConsoleEvents();
  return code;
}

// A run remembers the folders it made or found. One that goes behind its back while the
// run is on (here at the overwrite question for the first file, which is declined) is
// found gone when the next file or folder cannot be made, and every level is then looked
// at again as without the record.
TEST_F(ExtractTest, FolderGoneBehindTheRunsBackIsLookedForAgain) {
  struct Case {
    const char* what;
    std::vector<ZipItem> items;  // the first is a file that exists; its question is the moment
    std::string sabotage;        // a shell command run in the unzip folder then
    const char* failMake;        // a folder (under out) that cannot be made from then on, or null
    int code;
    std::string message;         // the last message; empty: none
    std::string file;            // a file that ends up with "two", or empty
    std::string folder;          // a folder that ends up made, or empty
  } cases[] = {
      {"folder removed", {{"d/e/one.txt", "one"}, {"d/e/two.txt", "two"}}, "rm -rf d/e", nullptr,
       0, "", "d/e/two.txt", ""},
      {"folder and its parent removed", {{"d/e/one.txt", "one"}, {"d/e/two.txt", "two"}},
       "rm -rf d", nullptr, 0, "", "d/e/two.txt", ""},
      {"sibling under a removed parent", {{"d/e/one.txt", "one"}, {"d/f/two.txt", "two"}},
       "rm -rf d", nullptr, 0, "", "d/f/two.txt", ""},
      {"folder replaced by a file", {{"d/e/one.txt", "one"}, {"d/e/two.txt", "two"}},
       "rm -rf d/e && echo x > d/e", nullptr, 2, Text(MSG_CANNOT_CREATE_FILE, Target("d/e/two.txt").c_str()), "", ""},
      {"folder removed, cannot be made again", {{"d/e/one.txt", "one"}, {"d/e/two.txt", "two"}},
       "rm -rf d/e", "d/e", 2, Text(MSG_CANNOT_CREATE_FOLDER, Target("d/e").c_str()), "", ""},
      {"folder entry's own folder removed", {{"d/e/one.txt", "one"}, {"d/e/", ""}}, "rm -rf d/e",
       nullptr, 0, "", "", "d/e"},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "'");
    OsFailMakeFolder(nullptr);
    std::string first = out + "/" + c.items[0].name;
    Shell("mkdir -p \"$(dirname '" + first + "')\" && echo old > '" + first + "'");
    std::string command = "cd '" + out + "' && " + c.sabotage;
    std::string failMake = c.failMake ? out + "/" + c.failMake : "";
    bool sabotaged = false;
    int code = ExtractWatching(*this, MakeSfx(c.items), "n\n", 0, [&](const std::string& line) {
      if (sabotaged || line.find("already exists") == std::string::npos) return;
      sabotaged = true;
      Shell(command);
      if (!failMake.empty()) OsFailMakeFolder(failMake.c_str());
    });
    EXPECT_TRUE(sabotaged) << c.what << ": the run never asked";
    EXPECT_EQ(code, c.code) << c.what;
    std::vector<std::string> shown = Messages();  // the question, then what the run said
    ASSERT_FALSE(shown.empty()) << c.what;
    EXPECT_EQ(shown[0], Text(MSG_OVERWRITE_QUESTION, Target(c.items[0].name).c_str())) << c.what;
    EXPECT_EQ(shown.size() > 1 ? shown.back() : "", c.message) << c.what;
    if (!c.file.empty()) EXPECT_EQ(fixture::ReadFile(out + "/" + c.file), "two") << c.what;
    if (!c.folder.empty()) {
      struct stat st;
      EXPECT_TRUE(stat((out + "/" + c.folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.what;
    }
  }
  OsFailMakeFolder(nullptr);
}

// The folders the process holds open: a run releases all it took, however it ends.
int HeldFolders() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      struct stat st;
      if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d) && fstatat(dirfd(d), e->d_name, &st, 0) == 0 &&
          S_ISDIR(st.st_mode))
        count++;
    }
    closedir(d);
  }
  return count;
}

// A folder the run has made or entered is swapped for a link to a folder outside while the
// run is on (at the overwrite question of an entry that exists): nothing may land outside.
// A folder the run holds is written into wherever it went; one it enters again is entered
// by name, and a link there is refused, as is one planted before the run. The unzip
// folder itself is the user's choice and may be a link.
TEST_F(ExtractTest, FolderSwappedForALinkDuringTheRunSendsNothingOutside) {
  std::string outside = dir + "/outside", linked = dir + "/linked";
  std::string refused = Text(MSG_CANNOT_CREATE_FILE, Target("sub/b.txt").c_str());
  std::vector<ZipItem> twoInSub = {{"sub/a.txt", "A"}, {"sub/b.txt", "new"}};
  std::string renamed = "mv sub moved && ln -s '" + outside + "' sub";
  std::string removed = "rm -rf sub && ln -s '" + outside + "' sub";
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    std::string asked;     // the entry that exists before the run: its question is the moment
    std::string before;    // a shell command run in the unzip folder before the run
    std::string swap;      // and one run there at the question
    int code;
    std::string message;   // the last message; empty: none
    std::string written;   // where "new" is found under the unzip folder; empty: nowhere
  } cases[] = {
      {"held folder renamed away", twoInSub, "sub/b.txt", "", renamed, 0, "", "moved/b.txt"},
      {"held folder removed", twoInSub, "sub/b.txt", "", removed, 2, refused, ""},
      {"held parent renamed away", {{"sub/d/a.txt", "A"}, {"sub/d/b.txt", "new"}}, "sub/d/b.txt", "",
       renamed, 0, "", "moved/d/b.txt"},
      {"folder made, left, renamed away and entered again",
       {{"sub/a.txt", "A"}, {"c.txt", "C"}, {"sub/b.txt", "new"}}, "c.txt", "", renamed, 2, refused, ""},
      {"link planted before the run", {{"c.txt", "C"}, {"sub/b.txt", "new"}}, "c.txt",
       "ln -s '" + outside + "' sub", "", 2, refused, ""},
      {"folder entry through a planted link", {{"c.txt", "C"}, {"sub/deeper/", ""}, {"sub/f/", ""}}, "c.txt",
       "ln -s '" + outside + "' sub", "", 0, "", ""},
      {"the unzip folder is a link", twoInSub, "sub/a.txt", "mv '" + out + "' '" + linked + "' && ln -s '" +
       linked + "' '" + out + "'", "", 0, "", "sub/b.txt"},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "' '" + outside + "' '" + linked + "'");
    mkdir(outside.c_str(), 0777);
    fixture::WriteFile(outside + "/b.txt", "outside");
    std::string asked = out + "/" + c.asked;
    Shell("mkdir -p \"$(dirname '" + asked + "')\" && echo old > '" + asked + "'");
    if (!c.before.empty()) Shell("cd '" + out + "' && " + c.before);
    bool swapped = false;
    int folders = HeldFolders();
    int code = ExtractWatching(*this, MakeSfx(c.items), "y\n", 0, [&](const std::string& line) {
      if (swapped || line.find("already exists") == std::string::npos) return;
      swapped = true;
      if (!c.swap.empty()) Shell("cd '" + out + "' && " + c.swap);
    });
    EXPECT_TRUE(swapped) << c.what << ": the run never asked";
    EXPECT_EQ(code, c.code) << c.what << ": " << LastMessage();
    EXPECT_EQ(HeldFolders(), folders) << c.what;
    std::vector<std::string> shown = Messages();
    EXPECT_EQ(shown.size() > 1 ? shown.back() : "", c.message) << c.what;
    EXPECT_EQ(Names(outside), std::vector<std::string>{"b.txt"}) << c.what;
    EXPECT_EQ(fixture::ReadFile(outside + "/b.txt"), "outside") << c.what;
    if (!c.written.empty()) EXPECT_EQ(fixture::ReadFile(out + "/" + c.written), "new") << c.what;
  }
}

// A file is written under a temporary name in its own folder and gets its real name only
// when its CRC holds. Whatever stops the run on the way leaves no temporary file, no file
// under the real name, and an existing file with its old content; the files finished
// before stay.
TEST_F(ExtractTest, NoHalfWrittenFileUnderARealName) {
  std::string big(200000, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 2654435761u >> 13);
  ZipItem bigItem{"big.bin", big, 0};  // stored: reads and writes go in runs of 64 KiB
  ZipItem badCrc = bigItem;
  badCrc.crc = fixture::Crc(big) ^ 0x100;
  std::string writeError = Text(MSG_WRITE_ERROR, Target("big.bin").c_str());
  struct Case {
    const char* what;
    ZipItem item;
    std::function<void()> atStart;  // when big.bin's status line is shown
    bool readOnly;                  // the existing big.bin is read-only
    int code;
    std::string message;            // the last message, or its start
  } cases[] = {
      {"finished", bigItem, [] {}, false, 0, ""},
      {"full disk", bigItem, [] { OsFailWritesAfter(70000); }, false, 2, writeError},
      {"read error", bigItem, [] { OsFailReadsAfter(70000); }, false, 2,
       fixture::ReadErrorText(dir + "/test.sfx", 2)},
      {"bad CRC", badCrc, [] {}, false, 2, "ZIP damaged: file " + Target("big.bin") + ": Bad CRC"},
      {"abort", bigItem, [] { ConsoleRequestCancel(); }, false, 1, GetMessageText(MSG_ABORT_QUESTION)},
      {"existing file cannot be replaced", bigItem, [] {}, true, 2,
       Text(MSG_CANNOT_CREATE_FILE, Target("big.bin").c_str())},
  };
  for (const Case& c : cases) {
    for (bool existing : {false, true}) {
      if (c.readOnly && !existing) continue;
      std::string what = std::string(c.what) + (existing ? ", replacing a file" : ", new file");
      Shell("rm -rf '" + out + "'");
      mkdir(out.c_str(), 0777);
      if (existing) fixture::WriteFile(out + "/big.bin", "old");
      if (c.readOnly) chmod((out + "/big.bin").c_str(), 0444);
      std::vector<std::string> whileWriting;
      int code = ExtractWatching(
          *this, MakeSfx({{"first.txt", "done"}, c.item, {"after.txt", "after"}}), "y\n", 1,
          [&](const std::string& line) {
            if (line != Text(MSG_UNZIPPING, "big.bin")) return;
            whileWriting = Names(out);
            c.atStart();
          });
      OsResetTestHooks();
      // While it is written, big.bin is only the temporary file beside it.
      std::vector<std::string> expected = {"first.txt", "~bv"};
      if (existing) expected.insert(expected.begin(), "big.bin");
      for (std::string& name : whileWriting)
        if (IsTempName(name)) name = "~bv";
      EXPECT_EQ(whileWriting, expected) << what;

      EXPECT_EQ(code, c.code) << what;
      std::string last = LastMessage();
      EXPECT_EQ(last.substr(0, c.message.size()), c.message) << what << ": " << last;
      EXPECT_EQ(ctx.output, 0) << what;
      EXPECT_EQ(fixture::ReadFile(out + "/first.txt"), "done") << what;
      if (c.code == 0) {
        EXPECT_EQ(Names(out), (std::vector<std::string>{"after.txt", "big.bin", "first.txt"}))
            << what;
        EXPECT_TRUE(fixture::ReadFile(out + "/big.bin") == big) << what;
        EXPECT_EQ(fixture::ModTime(out + "/big.bin"), fixture::LocalTime(2025, 3, 11, 13, 33, 52))
            << what;
      } else if (existing) {
        EXPECT_EQ(Names(out), (std::vector<std::string>{"big.bin", "first.txt"})) << what;
        EXPECT_TRUE(fixture::ReadFile(out + "/big.bin") == "old") << what;
      } else {
        EXPECT_EQ(Names(out), std::vector<std::string>{"first.txt"}) << what;
      }
    }
  }
}

// The temporary file's path must fit as a whole, as the real one must: one that would be
// longer than a Windows path may be is refused, never cut.
TEST_F(ExtractTest, TemporaryPathThatDoesNotFitIsRefusedWithMessage50) {
  struct Case {
    size_t tempLength;  // of the temporary file's path
    int code;
  } cases[] = {{259, 0}, {260, 2}};
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "'");
    mkdir(out.c_str(), 0777);
    size_t folderLength = c.tempLength - 1 - TEMP_NAME_LENGTH;
    std::string folder = out + "/" + std::string(folderLength - out.size() - 1, 'f');
    std::string sfx = MakeSfx({{"a.txt", "fits"}});
    fixture::WriteFile(dir + "/test.sfx", sfx);
    EXPECT_EQ(ExtractFile(dir + "/test.sfx", "", nullptr, 0, folder), c.code) << c.tempLength;
    if (c.code == 0) {
      EXPECT_EQ(fixture::ReadFile(folder + "/a.txt"), "fits");
    } else {
      EXPECT_EQ(LastMessage(), GetMessageText(MSG_NAMES_TOO_LONG));
      EXPECT_EQ(Names(folder), std::vector<std::string>{});
    }
  }
}

// The temporary file is one this run made: whatever already has the name it picks (a
// link planted to send the data elsewhere, a hard link to another file, a link to
// nowhere) is passed by for another random name, never opened, followed or removed.
TEST_F(ExtractTest, LinksPlantedAtTheTemporaryNamesAreNeverFollowed) {
  std::string victim = dir + "/victim", linked = dir + "/linked", nowhere = dir + "/nowhere";
  const uint32_t taken[] = {0x1, 0xdeadbeef, 0x2, (uint32_t)getpid()};
  struct Case {
    const char* what;
    int planted;  // of the names in taken, the first this many are taken
    int code;
  } cases[] = {{"three names taken", 3, 0}, {"four names taken", 4, 0}};
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "' '" + nowhere + "'");
    mkdir(out.c_str(), 0777);
    fixture::WriteFile(victim, "victim");
    fixture::WriteFile(linked, "linked");
    Shell("ln -s '" + victim + "' '" + out + "/" + TempName(taken[0]) + "'");
    Shell("ln '" + linked + "' '" + out + "/" + TempName(taken[1]) + "'");
    Shell("ln -s '" + nowhere + "' '" + out + "/" + TempName(taken[2]) + "'");
    Shell("ln -s '" + victim + "' '" + out + "/" + TempName(taken[3]) + "'");
    std::vector<uint32_t> queue(taken, taken + c.planted);
    queue.push_back(0x12345678);
    OsQueueRandom(queue.data(), (int)queue.size());
    EXPECT_EQ(Extract(MakeSfx({{"a.txt", "payload"}})), c.code) << c.what << ": " << LastMessage();
    EXPECT_EQ(fixture::ReadFile(out + "/a.txt"), "payload") << c.what;
    EXPECT_EQ(fixture::ReadFile(victim), "victim") << c.what;
    EXPECT_EQ(fixture::ReadFile(linked), "linked") << c.what;
    EXPECT_FALSE(fixture::Exists(nowhere)) << c.what;
    // The planted names are as they were, and nothing else is left.
    std::vector<std::string> expected = {"a.txt"};
    for (uint32_t random : taken) expected.push_back(TempName(random));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(out), expected) << c.what;
  }
}

// When every name it tries is taken, the run gives up with its message instead of
// opening one of them.
TEST_F(ExtractTest, TemporaryNamesAllTakenIsMessage28) {
  mkdir(out.c_str(), 0777);
  std::vector<uint32_t> queue;
  for (uint32_t i = 0; i < 64; i++) {
    queue.push_back(i);
    Shell("ln -s '" + dir + "/victim' '" + out + "/" + TempName(i) + "'");
  }
  OsQueueRandom(queue.data(), (int)queue.size());
  EXPECT_EQ(Extract(MakeSfx({{"a.txt", "payload"}})), 2);
  EXPECT_EQ(LastMessage(), Text(MSG_CANNOT_CREATE_FILE, Target("a.txt").c_str()));
  EXPECT_FALSE(fixture::Exists(dir + "/victim"));
  EXPECT_FALSE(fixture::Exists(out + "/a.txt"));
}

// An entry whose data gives more or fewer bytes than its header states is damaged, even
// when its CRC matches what the data gives: the run stops at the stated size, names the
// file and leaves nothing under its name; -t tells the same.
TEST_F(ExtractTest, DataOfAnotherSizeThanItsHeaderStatesIsRefused) {
  struct Case {
    const char* what;
    uint16_t method;
    size_t length;  // of the data
    uint32_t stated;
  } cases[] = {
      {"stored, longer", 0, 20, 10},     {"deflated, longer", 8, 262150, 10},
      {"stored, shorter", 0, 10, 20},    {"deflated, shorter", 8, 100, 200},
      {"deflated, empty", 8, 0, 1},
  };
  for (const Case& c : cases) {
    ZipItem item{"e.txt", std::string(c.length, 'y'), c.method};
    item.uncompressedSize = c.stated;
    std::string sfx = MakeSfx({{"first.txt", "1"}, item, {"after.txt", "2"}});
    EXPECT_EQ(Test(sfx), 2) << c.what;
    EXPECT_EQ(LastMessage(), Text(MSG_WRONG_SIZE, "e.txt")) << "-t " << c.what;
    for (bool existing : {false, true}) {
      Shell("rm -rf '" + out + "'");
      mkdir(out.c_str(), 0777);
      if (existing) fixture::WriteFile(out + "/e.txt", "old");
      EXPECT_EQ(Extract(sfx, "y\n"), 2) << c.what;
      EXPECT_EQ(LastMessage(), Text(MSG_WRONG_SIZE, Target("e.txt").c_str())) << c.what;
      std::vector<std::string> left = {"first.txt"};
      if (existing) left.insert(left.begin(), "e.txt");
      EXPECT_EQ(Names(out), left) << c.what;
      if (existing) EXPECT_EQ(fixture::ReadFile(out + "/e.txt"), "old") << c.what;
    }
  }
}

}  // namespace
