// Path helpers and the entry-name check that keeps extraction inside the unzip folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include "platform/posix/os_test_hooks.h"
#include "unzip/entry_name.h"
#include "unzip/paths.h"
#include "sfx_fixture.h"

namespace {

TEST(BaseName, TakesTheTextAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"a\\b\\c.txt", "c.txt"}, {"a/b/c.txt", "c.txt"},   {"C:\\out\\x", "x"},
      {"name", "name"},         {"dir\\", ""},             {"\\x", "\\x"},  // the first character is never a separator
      {"/x/y", "y"},            {"", ""},                  {"a/b\\c", "c"},
  };
  for (const Case& c : cases) EXPECT_STREQ(BaseName(c.path), c.base) << c.path;
}

TEST(EntryNames, UnsafeNamesAreRefused) {
  const char* unsafe[] = {
      "../x",       "..\\x",          "a/../../b",    "a\\..\\..\\b", "C:x",       "C:\\x",
      "c:/x",       "\\\\server\\share\\x", "//server/share/x", "name:stream", "a/b:c/d",
      "/../x",      "//x",            "..",           "a/..",         "a/../",     ".../x",
      ".. /x",      "../",
  };
  for (const char* name : unsafe) EXPECT_FALSE(IsSafeEntryName(name)) << name;
  const char* safe[] = {"a.txt", "/a.txt", "\\a.txt", "a/b/c.txt", "a/./b", "..a",
                        "a/..b/c", ".hidden", "dir/", "a b/c", "./x", " a", "a/ b"};
  for (const char* name : safe) EXPECT_TRUE(IsSafeEntryName(name)) << name;
}

// Names that stay inside but could not be written as named: an empty part makes a folder
// of no name, and Windows drops a part's final dots and blanks ("a./b" lands in "a").
TEST(EntryNames, EmptyPartsAndPartsWindowsWouldChangeAreRefused) {
  struct Case {
    const char* name;
    int fault;
  } cases[] = {
      {"/", NAME_EMPTY_PART},        {"\\", NAME_EMPTY_PART},      {"a//b.txt", NAME_EMPTY_PART},
      {"a/\\b", NAME_EMPTY_PART},    {"dir//", NAME_EMPTY_PART},     {"/a//", NAME_EMPTY_PART},
      {"a./b.txt", NAME_LOSES_END},  {"a /b.txt", NAME_LOSES_END},  {"name.", NAME_LOSES_END},
      {"name ", NAME_LOSES_END},     {"a..", NAME_LOSES_END},       {"dir./", NAME_LOSES_END},
      // A worse fault is told first.
      {"a//../x", NAME_LEAVES_FOLDER}, {"a./nul", NAME_NAMES_DEVICE},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryNameFault(c.name), c.fault) << c.name;
}

// Windows opens these as devices whatever folder they are in: the data would be lost.
TEST(EntryNames, DeviceNamesAreRefused) {
  const char* devices[] = {
      "nul",        "aux",         "nul.txt",     "com1.txt",   "sub/NUL.log", "CON",
      "prn",        "Com9",        "LPT1",        "lpt9.x.y",   "conin$",      "CONOUT$.txt",
      "CoNiN$",     "nul.",        "nul...",      "nul ",       "nul . ",      "aux .tar.gz",
      "nul/x.txt",  "a\\b\\con",   "a/b/c/lpt5/", "/nul",       "\\AUX.h",     "d/Nul.",
  };
  for (const char* name : devices) EXPECT_EQ(EntryNameFault(name), NAME_NAMES_DEVICE) << name;
  // Near misses: other letters or digits, longer or shorter names, a device name that
  // does not start its component.
  const char* files[] = {
      "nullify", "con_x",   "a.con",   "auxiliary/x", "COM",   "com0",   "lpt10",   "COM1x",
      "conin",   "conout",  "CONIN$$", "CONOUT$x",    "coni$", "x nul",  "nu.l",    "prn1",
      "CO N",    "lpt1$",   "CONINN$", "aux_/b",      ".nul",  "a.nul/b", "com#",    "LPT#.txt",
  };

  for (const char* name : files) EXPECT_EQ(EntryNameFault(name), NAME_SAFE) << name;
  // A name that leaves the folder is told as such, whatever its components are called.
  const char* leaving[] = {"../nul.txt", "nul/../../x", "C:nul", "//nul"};
  for (const char* name : leaving) EXPECT_EQ(EntryNameFault(name), NAME_LEAVES_FOLDER) << name;
}

struct PathExistsTest : fixture::SfxTest {};

TEST_F(PathExistsTest, FindsFilesAndFoldersAndFlagsFolders) {
  fixture::WriteFile(dir + "/file", "x");
  uint32_t flag = 7;
  EXPECT_TRUE(PathExists((dir + "\\file").c_str(), &flag));
  EXPECT_EQ(flag, 7u);  // left alone for a file
  EXPECT_TRUE(PathExists(dir.c_str(), &flag));
  EXPECT_EQ(flag, 16u);
  EXPECT_TRUE(PathExists(dir.c_str(), nullptr));
  EXPECT_FALSE(PathExists((dir + "/missing").c_str(), &flag));
  // As on Windows, a path ending in a separator finds nothing.
  EXPECT_FALSE(PathExists((dir + "\\").c_str(), nullptr));
}

TEST_F(PathExistsTest, DrivesAndSharesGoThroughTheDriveMap) {
  fixture::WriteFile(dir + "/f", "x");
  EXPECT_FALSE(PathExists("Q:\\f", nullptr));
  OsMapDrive("Q:", dir.c_str(), 3, "DATA");
  EXPECT_TRUE(PathExists("q:\\f", nullptr));
  EXPECT_FALSE(PathExists("\\\\srv\\share\\f", nullptr));
  OsMapDrive("\\\\srv\\share", dir.c_str(), 4, nullptr);
  EXPECT_TRUE(PathExists("\\\\SRV\\share\\f", nullptr));
  EXPECT_TRUE(PathExists("//srv/share/f", nullptr));
}

}  // namespace
