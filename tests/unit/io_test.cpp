// Extraction I/O: block reads of the entry's data, the staging buffer's flush with CRC,
// write and progress, the read and write error reports, and the status text.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>
#include <functional>
#include <string>
#include <vector>

#include "unzip/crc.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/posix/os_test_hooks.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/io.h"
#include "engine_setup.h"

namespace {

class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareEngine();
    char dir[] = "/tmp/brivel_io_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    ctx.encrypted = 0;
    ctx.memoryMode = 0;
    ctx.bytesDone = ctx.lastRepaint = 0;
  }
  void TearDown() override {
    OsResetTestHooks();
    if (ctx.archive > 0) OsClose(ctx.archive);
    if (ctx.output > 0) OsClose(ctx.output);
    ctx.archive = ctx.output = 0;
    unlink((folder + "/archive").c_str());
    unlink((folder + "/out").c_str());
    rmdir(folder.c_str());
  }
  void OpenArchive(const std::string& content, uint32_t entrySize) {
    FILE* f = fopen((folder + "/archive").c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    ctx.archive = OsOpenRead((folder + "/archive").c_str(), OS_SHARE_DENY_WRITE);
    ctx.entry = {};
    ctx.entry.compressedSize = entrySize;
  }
  std::string Message() const { return ctx.messageText; }

  std::string folder;
};

TEST_F(IoTest, EmptyEntryReadsNothing) {
  OpenArchive("next record", 0);
  const uint8_t* block;
  EXPECT_EQ(NextEntryBlock(&block), 0u);
  EXPECT_EQ(OsSeek(ctx.archive, 0, OS_SEEK_CUR), 0);
}

TEST_F(IoTest, EntryOf2049BytesTakesTwoReads) {
  std::string content;
  for (int i = 0; i < 2100; i++) content += (char)(i * 31);
  OpenArchive(content, 2049);
  const uint8_t* block;
  ASSERT_EQ(NextEntryBlock(&block), 2048u);
  EXPECT_EQ(std::string((const char*)block, 2048), content.substr(0, 2048));
  EXPECT_EQ(OsSeek(ctx.archive, 0, OS_SEEK_CUR), 2048);
  ASSERT_EQ(NextEntryBlock(&block), 1u);
  EXPECT_EQ(block[0], (uint8_t)content[2048]);
  EXPECT_EQ(OsSeek(ctx.archive, 0, OS_SEEK_CUR), 2049);
  EXPECT_EQ(NextEntryBlock(&block), 0u);
  EXPECT_EQ(ctx.entry.compressedSize, 0u);
}

TEST_F(IoTest, ReadErrorsNameTheSelfPathAndTheirCode) {
  std::string longPath(263, 'p');
  struct Case {
    const char* name;
    std::function<void()> step;
    const char* code;
  };
  const Case cases[] = {
      {"entry data cut short", [] { const uint8_t* b; while (NextEntryBlock(&b)) {} }, " <2>"},
      {"name cut short", [] { char name[PATH_SIZE]; ReadEntryName(200, name, sizeof name); }, " <1>"},
      {"read error code", [] { ReadError(READ_SIGNATURE); }, " <9>"},
  };
  for (const Case& c : cases) {
    for (const std::string& self : {std::string("C:\\setup.exe"), longPath}) {
      OpenArchive("only forty bytes of data in this archive", 3000);
      CopyText(ctx.selfPath, self.c_str(), PATH_SIZE);
      EXPECT_EQ(Guarded(c.step), 2) << c.name;
      EXPECT_EQ(Message(), "Error reading " + self +
                               ".  Possible cause: bad disk or file transfer error." + c.code)
          << c.name;
      OsClose(ctx.archive);
      ctx.archive = 0;
    }
  }
}

TEST_F(IoTest, ReadEntryNameTerminatesAndRefusesWhatCannotFit) {
  OpenArchive("dir/name.txtREST", 0);
  char name[16];
  memset(name, 'x', sizeof name);
  ReadEntryName(12, name, sizeof name);
  EXPECT_STREQ(name, "dir/name.txt");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Guarded([&] { ReadEntryName(16, name, sizeof name); }), 2);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("Zip contains filenames longer than are allowed"), std::string::npos) << shown;
  EXPECT_EQ(OsSeek(ctx.archive, 0, OS_SEEK_CUR), 12);
}

TEST_F(IoTest, FlushWritesWithCrcAndRepaintsEvery64KiB) {
  ctx.output = OsCreate((folder + "/out").c_str());
  ctx.CrcValue = 0xFFFFFFFFu;
  std::string written;
  for (int block = 1; block <= 33; block++) {
    for (int i = 0; i < STAGING_LIMIT; i++) ctx.staging[i] = (uint8_t)(block * 3 + i);
    written.append((const char*)ctx.staging, STAGING_LIMIT);
    ctx.stagingCount = STAGING_LIMIT;
    ctx.outCursor = ctx.staging + STAGING_LIMIT;
    FlushOutput();
    EXPECT_EQ(ctx.stagingCount, 0);
    EXPECT_EQ(ctx.outCursor, ctx.staging);
    EXPECT_EQ(ctx.lastRepaint, block < 32 ? 0u : 65536u) << "block " << block;
  }
  EXPECT_EQ(ctx.bytesDone, 33u * STAGING_LIMIT);
  EXPECT_EQ(~ctx.CrcValue, (uint32_t)crc32(0, (const Bytef*)written.data(), (uInt)written.size()));
  OsClose(ctx.output);
  ctx.output = 0;
  FILE* f = fopen((folder + "/out").c_str(), "rb");
  std::string file(written.size() + 1, 0);
  file.resize(fread(&file[0], 1, file.size(), f));
  fclose(f);
  EXPECT_TRUE(file == written);
}

TEST_F(IoTest, ShortWriteIsMessage35NamingTheFile) {
  ctx.output = OsCreate((folder + "/out").c_str());
  CopyText(ctx.currentFile, "C:\\out\\big.bin", PATH_SIZE);
  OsFailWritesAfter(1000);
  ctx.stagingCount = STAGING_LIMIT;
  EXPECT_EQ(Guarded([] { FlushOutput(); }), 2);
  EXPECT_EQ(Message(), "Error writing to C:\\out\\big.bin.  Possible cause: disk full.");
}

TEST_F(IoTest, MemoryModeFlushOnlyEmptiesTheStagingCount) {
  ctx.memoryMode = 1;
  ctx.stagingCount = STAGING_LIMIT;
  ctx.CrcValue = 0x1234;
  FlushOutput();
  ctx.memoryMode = 0;
  EXPECT_EQ(ctx.stagingCount, 0);
  EXPECT_EQ(ctx.bytesDone, 0u);
  EXPECT_EQ(ctx.CrcValue, 0x1234u);
}

TEST(IoProgress, PercentOfTheTotal) {
  struct Case {
    uint64_t done, total;
    unsigned percent;
  };
  const Case cases[] = {
      {0, 0, 100},           // nothing to do counts as done, and no division by zero
      {65536, 0, 100},
      {0, 1000, 0},
      {65536, 131072, 50},
      {3000000000u, 4000000000u, 75},  // the product needs more than 32 bits
      {4294967295u, 4294967295u, 100},
      {3000000000ull, 6000000000ull, 50},  // totals beyond 4 GiB
      {5999999999ull, 6000000000ull, 99},
      {6000000000ull, 6000000000ull, 100},
      {1ull << 40, 1ull << 42, 25},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST_F(IoTest, UnzipStatusShowsTheBaseName) {
  char line[PATH_SIZE + 16];
  CopyText(ctx.currentFile, "C:\\out\\docs\\read me.txt", PATH_SIZE);
  FormatUnzipStatus(line, sizeof line);
  EXPECT_STREQ(line, "Unzipping read me.txt");
  std::string longName(263, 'n');
  CopyText(ctx.currentFile, longName.c_str(), PATH_SIZE);
  FormatUnzipStatus(line, sizeof line);
  EXPECT_EQ(std::string(line), "Unzipping " + longName);
  char small[12];
  memset(small, 'x', sizeof small);
  FormatUnzipStatus(small, sizeof small);
  EXPECT_STREQ(small, "Unzipping n") << "cut, but terminated inside its buffer";
}

}  // namespace
