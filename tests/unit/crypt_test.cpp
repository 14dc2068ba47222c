// Traditional decryption against entries encrypted by Info-ZIP zip and 7-Zip (password
// "secret"): the password check with either check byte, the data decrypted on the way in,
// and the damaged cases.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>
#include <functional>
#include <string>
#include <vector>

#include "unzip/crc.h"
#include "inflate/inflate.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/crypt.h"
#include "unzip/io.h"
#include "engine_setup.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// An entry's local header fields and its data, 12-byte encryption header included.
struct Fixture {
  const char* name;
  uint16_t flags, method, modTime;
  uint32_t crc, uncompressedSize;
  Bytes data;
  std::string plain;
};

const std::string Plain = "Brivel keeps secrets.\n";
std::string Fox() {
  std::string s;
  for (int i = 0; i < 40; i++) s += "The quick brown fox jumps over the lazy dog. ";
  return s;
}

// 7z a -tzip -psecret -mem=ZipCrypto -mx=0: flag bit 3 clear, check byte from the CRC.
const Fixture StoredCrcCheck = {
    "stored, CRC check byte", 0x1, 0, 0x6da5, 0x6ea3f534, 22,
    {0x11, 0xc9, 0xb1, 0x71, 0x3c, 0xb1, 0x45, 0xef, 0x50, 0x55, 0x5f, 0xd2, 0x9f, 0xa2, 0xf2, 0xa4,
     0x07, 0x96, 0x75, 0x66, 0x21, 0x37, 0x7f, 0x84, 0xa8, 0x3f, 0xb8, 0xf5, 0x94, 0x66, 0x10, 0x01,
     0xd7, 0x1d},
    Plain};
// zip -0 -P secret: flag bit 3 set, check byte from the file time.
const Fixture StoredTimeCheck = {
    "stored, time check byte", 0x9, 0, 0x6da5, 0x6ea3f534, 22,
    {0x23, 0x13, 0x03, 0xcb, 0xe3, 0x8e, 0xbf, 0x12, 0x9d, 0xd3, 0x82, 0x34, 0x4e, 0x93, 0x6d, 0x1b,
     0xc8, 0x28, 0x11, 0xd6, 0x96, 0xe6, 0xd6, 0x57, 0x66, 0x0f, 0x84, 0xd8, 0x30, 0x3e, 0xe9, 0xa7,
     0x1e, 0x8f},
    Plain};
// zip -9 -P secret.
const Fixture Deflated = {
    "deflated", 0xb, 8, 0x6da5, 0x6495c3e6, 1800,
    {0xfa, 0xd4, 0xe2, 0x0e, 0xab, 0x16, 0xf6, 0x56, 0xac, 0x75, 0xfa, 0x67, 0xa7, 0x61, 0x66, 0x2a,
     0xb5, 0xc4, 0x73, 0xf0, 0x85, 0x04, 0x5c, 0x93, 0x04, 0x31, 0xf7, 0x01, 0xde, 0x29, 0x47, 0x58,
     0xc6, 0x6b, 0x2c, 0x3c, 0x7d, 0x7b, 0x0a, 0x92, 0xcf, 0xf4, 0x95, 0x68, 0x71, 0x74, 0xe7, 0xa9,
     0xa6, 0x41, 0x71, 0x3a, 0x61, 0x79, 0x27, 0xc1, 0x46, 0xa7, 0x42, 0x1c, 0xda, 0x97, 0x6e, 0x42,
     0x00, 0xaa, 0xe5, 0x0f, 0x87, 0x70, 0xc7, 0x13, 0x8f, 0x11},
    Fox()};

class CryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareEngine();
    char name[] = "/tmp/brivel_crypt_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
  }
  void TearDown() override {
    if (ctx.archive > 0) OsClose(ctx.archive);
    ctx.archive = 0;
    ctx.encrypted = 0;
    ctx.password = nullptr;
    unlink(path.c_str());
  }

  // Puts the entry's data (cut to size bytes) in the archive and its header in ctx.entry.
  void Open(const Fixture& f, const char* password, size_t size = SIZE_MAX) {
    size = std::min(size, f.data.size());
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(f.data.data(), 1, size, file);
    fclose(file);
    ctx.archive = OsOpenRead(path.c_str(), OS_SHARE_DENY_WRITE);
    ctx.entry = {};
    ctx.entry.flags = f.flags;
    ctx.entry.method = f.method;
    ctx.entry.modTime = f.modTime;
    ctx.entry.crc = f.crc;
    ctx.entry.compressedSize = (uint32_t)size;
    ctx.entry.uncompressedSize = f.uncompressedSize;
    ctx.hasDescriptor = (f.flags & 8) != 0;
    ctx.encrypted = 1;
    passwordText = password ? password : "";
    ctx.password = password ? &passwordText[0] : nullptr;
  }

  // The entry's data after the password check, through the input side as extraction reads it.
  std::string Extract(const Fixture& f) {
    ctx.stagingCount = 0;
    ctx.outCursor = ctx.staging;
    std::string out;
    const uint8_t* block;
    if (f.method == 0) {
      while (uint32_t n = NextEntryBlock(&block)) out.append((const char*)block, n);
    } else {
      Bytes destination(f.uncompressedSize + 16);
      // The decrypted stream is inflated as it is fetched; memory mode would not read the
      // archive, so collect it first.
      Bytes stream;
      while (uint32_t n = NextEntryBlock(&block)) stream.insert(stream.end(), block, block + n);
      EXPECT_EQ(InflateToMemory(stream.data(), (uint32_t)stream.size(), destination.data(),
                                (uint32_t)destination.size()), 0);
      out.assign(destination.begin(), destination.begin() + f.uncompressedSize);
    }
    return out;
  }

  std::string path, passwordText;
};

TEST_F(CryptTest, RightPasswordDecryptsTheEntry) {
  for (const Fixture* f : {&StoredCrcCheck, &StoredTimeCheck, &Deflated}) {
    Open(*f, "secret");
    ASSERT_EQ(CheckPassword(), 1) << f->name;
    EXPECT_EQ(ctx.entry.compressedSize, f->data.size() - 12) << f->name;
    std::string out = Extract(*f);
    EXPECT_EQ(out, f->plain) << f->name;
    EXPECT_EQ((uint32_t)crc32(0, (const Bytef*)out.data(), (uInt)out.size()), f->crc);
    OsClose(ctx.archive);
    ctx.archive = 0;
  }
}

// The check byte comes from the time with flag bit 3 and from the CRC without; the two
// fixtures differ there (0x6d against 0x6e), so taking the wrong one fails the check.
TEST_F(CryptTest, CheckByteFollowsFlagBitThree) {
  for (const Fixture* f : {&StoredCrcCheck, &StoredTimeCheck}) {
    Fixture swapped = *f;
    swapped.flags ^= 8;
    Open(swapped, "secret");
    EXPECT_EQ(CheckPassword(), 0) << f->name;
    OsClose(ctx.archive);
    ctx.archive = 0;
  }
}

TEST_F(CryptTest, WrongOrMissingPassword) {
  for (const Fixture* f : {&StoredCrcCheck, &StoredTimeCheck, &Deflated}) {
    Open(*f, "Secret");
    EXPECT_EQ(CheckPassword(), 0) << f->name;
    OsClose(ctx.archive);
    Open(*f, nullptr);
    EXPECT_EQ(CheckPassword(), 0) << f->name;
    EXPECT_EQ(OsSeek(ctx.archive, 0, OS_SEEK_CUR), 0) << "nothing is read without a password";
    EXPECT_EQ(ctx.entry.compressedSize, f->data.size());
    OsClose(ctx.archive);
    ctx.archive = 0;
  }
}

// A header that cannot be read in full, and an entry too short to hold one: read error 14.
TEST_F(CryptTest, ShortHeaderIsReadError14) {
  struct Cut {
    size_t fileBytes;
    uint32_t compressedSize;
  };
  for (Cut c : {Cut{5, 34}, Cut{34, 11}, Cut{34, 0}}) {
    Open(StoredCrcCheck, "secret", c.fileBytes);
    ctx.entry.compressedSize = c.compressedSize;
    EXPECT_EQ(Guarded([] { CheckPassword(); }), 2);
    std::string text = ctx.messageText;
    EXPECT_EQ(text.substr(text.size() - 5), " <14>") << text;
    EXPECT_EQ(ctx.entry.compressedSize, c.compressedSize) << "the count must not wrap";
    OsClose(ctx.archive);
    ctx.archive = 0;
  }
}

// Every entry starts again from the password: a second check gives the same keys.
TEST_F(CryptTest, KeysStartAfreshForEachEntry) {
  Open(StoredCrcCheck, "secret");
  ASSERT_EQ(CheckPassword(), 1);
  ZipKeys first = ctx.keys;
  Extract(StoredCrcCheck);  // runs the keys on through the data
  OsClose(ctx.archive);
  Open(StoredCrcCheck, "secret");
  ASSERT_EQ(CheckPassword(), 1);
  EXPECT_EQ(memcmp(&first, &ctx.keys, sizeof first), 0);
  InitKeys("");
  EXPECT_EQ(ctx.keys.key0, 0x12345678u);
  EXPECT_EQ(ctx.keys.key1, 0x23456789u);
  EXPECT_EQ(ctx.keys.key2, 0x34567890u);
}

}  // namespace
