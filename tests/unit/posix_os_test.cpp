// The POSIX platform layer: reads and seeks land exactly where the engine expects, also
// across the read-ahead buffer's edges, and the test hooks fail calls as they promise.
#include <string>
#include "sfx_fixture.h"

namespace {

struct PosixOsTest : fixture::SfxTest {};

TEST_F(PosixOsTest, ReadsAndSeeksMatchThePlainFile) {
  std::string bytes(700000, '\0');
  uint32_t x = 1;
  for (char& c : bytes) c = (char)((x = x * 69069 + 1) >> 24);
  std::string path = dir + "/data";
  fixture::WriteFile(path, bytes);
  OsFile file = OsOpenRead(path.c_str(), OS_SHARE_DENY_WRITE);
  ASSERT_NE(file, OS_FILE_ERROR);
  ASSERT_NE(file, 0);  // 0 means "no file" to the engine
  int64_t at = 0;  // where the reader should stand
  std::string got(400000, '\0');
  for (int step = 0; step < 3000; step++) {
    x = x * 69069 + 1;
    int kind = (x >> 8) % 5;
    uint32_t amount = (x >> 12) % (kind == 4 ? 300000 : 5000);
    if (kind <= 1) {  // read
      int32_t n = OsRead(file, &got[0], amount);
      int64_t expect = std::min<int64_t>(amount, (int64_t)bytes.size() - at);
      if (expect < 0) expect = 0;
      ASSERT_EQ(n, expect) << step;
      ASSERT_EQ(got.compare(0, n, bytes, at < (int64_t)bytes.size() ? at : 0, n), 0) << step;
      at += n;
    } else if (kind == 2) {  // skip forward
      ASSERT_EQ(OsSeek(file, (int32_t)amount, OS_SEEK_CUR), at + amount) << step;
      at += amount;
    } else if (kind == 3) {  // back a little from here
      int32_t back = (int32_t)std::min<int64_t>(amount, at);
      ASSERT_EQ(OsSeek(file, -back, OS_SEEK_CUR), at - back) << step;
      at -= back;
    } else {  // anywhere, from the start
      ASSERT_EQ(OsSeek(file, (int32_t)amount, OS_SEEK_SET), (int32_t)amount) << step;
      at = amount;
    }
  }
  OsClose(file);
}

TEST_F(PosixOsTest, HooksFailWritesReadsAndFolders) {
  std::string path = dir + "/w";
  OsFile file = OsCreate(path.c_str());
  ASSERT_NE(file, OS_FILE_ERROR);
  OsFailWritesAfter(3);
  EXPECT_EQ(OsWrite(file, "abcdef", 6), 3);  // a full disk: the write comes up short
  EXPECT_EQ(OsWrite(file, "x", 1), 0);
  OsFailWritesAfter(-1);
  OsClose(file);
  EXPECT_EQ(fixture::ReadFile(path), "abc");

  file = OsOpenRead(path.c_str(), OS_SHARE_DENY_WRITE);
  char buffer[4];
  OsFailReadsAfter(2);
  EXPECT_EQ(OsRead(file, buffer, 2), 2);
  EXPECT_EQ(OsRead(file, buffer, 1), -1);  // a read error
  OsFailReadsAfter(-1);
  OsClose(file);

  OsFailMakeFolder((dir + "/no").c_str());
  EXPECT_FALSE(OsMakeFolder((dir + "\\no").c_str()));
  EXPECT_TRUE(OsMakeFolder((dir + "\\yes").c_str()));
  EXPECT_FALSE(OsMakeFolder((dir + "\\yes").c_str()));  // exists already
  // A folder cannot be opened as a file, nor created over: its name is taken.
  EXPECT_EQ(OsOpenRead((dir + "\\yes").c_str(), 0), OS_FILE_ERROR);
  EXPECT_EQ(OsCreate((dir + "\\yes").c_str()), OS_FILE_EXISTS);
  // A file that cannot be made for another reason is an error, not a taken name.
  EXPECT_EQ(OsCreate((dir + "\\missing\\x").c_str()), OS_FILE_ERROR);
}

TEST_F(PosixOsTest, DriveMapGivesTypesLabelsAndPaths) {
  char label[32] = "unchanged";
  EXPECT_EQ(OsDriveType("A:\\"), 1u);  // unmapped: no root
  EXPECT_FALSE(OsVolumeLabel("A:\\", label, sizeof label));
  OsMapDrive("A:", nullptr, 2, nullptr);  // a floppy drive without a disk
  EXPECT_EQ(OsDriveType("a:\\"), 2u);
  EXPECT_FALSE(OsVolumeLabel("A:\\", label, sizeof label));
  OsMapDrive("A:", dir.c_str(), 2, "PKBACK# 001");  // the disk goes in
  ASSERT_TRUE(OsVolumeLabel("A:\\", label, sizeof label));
  EXPECT_STREQ(label, "PKBACK# 001");
  char host[512];
  ASSERT_TRUE(OsHostPath("A:\\SETUP.EXE", host, sizeof host));
  EXPECT_EQ(std::string(host), dir + "/SETUP.EXE");
  ASSERT_TRUE(OsHostPath("A:x\\y", host, sizeof host));
  EXPECT_EQ(std::string(host), dir + "/x/y");
  EXPECT_FALSE(OsHostPath("B:\\x", host, sizeof host));
  EXPECT_FALSE(OsHostPath("\\\\other\\share\\x", host, sizeof host));
}

}  // namespace
