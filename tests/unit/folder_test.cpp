// The unzip folder: its default from TMP, TEMP or the Windows folder, and the check of
// its characters, on the POSIX platform layer (drive map, Windows folder and code page
// set by the tests).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "engine_setup.h"
#include "platform/posix/os_test_hooks.h"
#include "sfx_fixture.h"
#include "ui/folder.h"
#include "unzip/context.h"

namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(HasBadFolderChars, RefusesADoubleByteCharacterHoldingASeparator) {
  struct Case {
    unsigned codePage;
    const char* text;
    int bad;
  } cases[] = {
      {932, "C:\\TEMP", 0},
      {932, "C:\\\x83\x5C", 1},            // a katakana whose second byte is "\\"
      {932, "C:\\\x83\x2F\\x", 1},         // "/" as the second byte
      {932, "C:\\\x82\xA0\\x", 0},         // a double-byte character without a separator
      {932, "C:\\x\x83", 0},               // a lead byte at the end is one character
      {932, "\xE0\x5C", 1},                // the upper lead-byte range
      {1252, "C:\\\x83\x5C", 0},           // single-byte code page: never refused
      {932, "", 0},
  };
  for (const Case& c : cases) {
    OsSetCodePage(c.codePage);
    EXPECT_EQ(HasBadFolderChars(c.text), c.bad) << c.codePage << " " << c.text;
  }
  EXPECT_EQ(HasBadFolderChars(nullptr), 0);
  OsSetCodePage(1252);
}

TEST(FolderText, TrimAndAppendBackslash) {
  struct Case {
    const char* text;
    const char* trimmed;
  } trims[] = {
      {"C:\\TEMP\\", "C:\\TEMP"}, {"C:\\", "C:\\"}, {"C:\\T\\\\", "C:\\T\\\\"},
      {"a\\", "a\\"},            {"ab\\", "ab"},   {"C:\\TEMP", "C:\\TEMP"},
  };
  for (const Case& c : trims) {
    char text[PATH_SIZE];
    CopyText(text, c.text, sizeof text);
    TrimTrailingBackslash(text);
    EXPECT_STREQ(text, c.trimmed) << c.text;
  }
  Case appends[] = {{"", "\\"}, {"C:\\x", "C:\\x\\"}, {"C:/", "C:/"}, {"C:\\", "C:\\"}};
  for (const Case& c : appends) {
    char text[PATH_SIZE];
    CopyText(text, c.text, sizeof text);
    EXPECT_TRUE(AppendBackslash(text, sizeof text));
    EXPECT_STREQ(text, c.trimmed) << c.text;
  }
  char full[4] = "abc";  // no room for the separator: refused, unchanged
  EXPECT_FALSE(AppendBackslash(full, sizeof full));
  EXPECT_STREQ(full, "abc");
}

struct TempFolderTest : fixture::SfxTest {
  std::string savedTmp, savedTemp;
  bool hadTmp = false, hadTemp = false;

  void SetUp() override {
    fixture::SfxTest::SetUp();
    PrepareEngine();
    if (const char* v = getenv("TMP")) hadTmp = true, savedTmp = v;
    if (const char* v = getenv("TEMP")) hadTemp = true, savedTemp = v;
  }
  void TearDown() override {
    Set("TMP", hadTmp ? savedTmp.c_str() : nullptr);
    Set("TEMP", hadTemp ? savedTemp.c_str() : nullptr);
    fixture::SfxTest::TearDown();
  }
  static void Set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // The default chosen with these sources, or "(none)" when none was usable (the
  // destination must then be untouched).
  std::string Choose(const char* tmp, const char* temp, const std::string& windows) {
    Set("TMP", tmp);
    Set("TEMP", temp);
    OsSetWindowsFolder(windows.c_str());
    char destination[PATH_SIZE] = "untouched";
    if (!ChooseTempFolder(destination)) {
      EXPECT_STREQ(destination, "untouched");
      return "(none)";
    }
    return destination;
  }
};

TEST_F(TempFolderTest, TakesTheFirstUsableOfTmpTempAndTheWindowsFolder) {
  std::string long260(257, 'a'), long261(258, 'a');
  long260 = "C:\\" + long260;  // 260 characters: fits
  long261 = "C:\\" + long261;  // 261: would not fit the 261-byte room, so never cut
  struct Case {
    const char* why;
    const char* tmp;
    const char* temp;
    unsigned codePage;
    const char* expected;
  } cases[] = {
      {"TMP, trailing backslash dropped", "C:\\TEMP\\", "D:\\T", 1252, "C:\\TEMP"},
      {"TMP naming a root keeps it", "C:\\", nullptr, 1252, "C:\\"},
      {"TMP unset", nullptr, "D:\\T", 1252, "D:\\T"},
      {"TMP empty", "", "D:\\T", 1252, "D:\\T"},
      {"TMP of 260 characters", long260.c_str(), "D:\\T", 1252, long260.c_str()},
      {"TMP of 261 characters is not usable", long261.c_str(), "D:\\T", 1252, "D:\\T"},
      {"TMP with a bad double-byte character", "C:\\\x83\x5Cx", "D:\\T", 932, "D:\\T"},
      {"the same on a single-byte code page", "C:\\\x83\x5Cx", "D:\\T", 1252, "C:\\\x83\x5Cx"},
  };
  for (const Case& c : cases) {
    OsSetCodePage(c.codePage);
    EXPECT_EQ(Choose(c.tmp, c.temp, ""), c.expected) << c.why;
  }
  OsSetCodePage(1252);
}

TEST_F(TempFolderTest, WindowsTempIsMadeWhenMissingAndRefusedWhenAFile) {
  OsMapDrive("W:", dir.c_str(), 3, nullptr);
  EXPECT_EQ(Choose(nullptr, nullptr, "W:\\WINDOWS"), "(none)");  // no WINDOWS to make TEMP in
  ASSERT_EQ(mkdir((dir + "/WINDOWS").c_str(), 0777), 0);
  EXPECT_EQ(Choose(nullptr, nullptr, "W:\\WINDOWS"), "W:\\WINDOWS\\TEMP");
  EXPECT_TRUE(IsDir(dir + "/WINDOWS/TEMP"));
  EXPECT_EQ(Choose(nullptr, "", "W:\\WINDOWS"), "W:\\WINDOWS\\TEMP");  // now it exists
  EXPECT_EQ(Choose(nullptr, nullptr, "W:\\"), "W:\\TEMP");           // a root
  // A file named TEMP: no default at all.
  ASSERT_EQ(rmdir((dir + "/TEMP").c_str()), 0);
  fixture::WriteFile(dir + "/TEMP", "not a folder");
  EXPECT_EQ(Choose(nullptr, nullptr, "W:\\"), "(none)");
  EXPECT_EQ(Choose(nullptr, nullptr, ""), "(none)");  // no Windows folder
}

TEST_F(TempFolderTest, AWindowsFolderOf250CharactersIsNotUsable) {
  OsMapDrive("W:", dir.c_str(), 3, nullptr);
  std::string name246(246, 'w'), name247(247, 'w');
  ASSERT_EQ(mkdir((dir + "/" + name246).c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir + "/" + name247).c_str(), 0777), 0);
  std::string windows249 = "W:\\" + name246, windows250 = "W:\\" + name247;
  EXPECT_EQ(Choose(nullptr, nullptr, windows249), windows249 + "\\TEMP");
  EXPECT_EQ(Choose(nullptr, nullptr, windows250), "(none)");
  EXPECT_FALSE(IsDir(dir + "/" + name247 + "/TEMP"));
}

TEST_F(TempFolderTest, CompletingTheFolderAtInitialisation) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  Set("TMP", "C:\\TMP\\");
  struct Case {
    const char* folder;
    std::string shown;
  } cases[] = {
      {".", here},            // the self-extractor's folder, made current at start-up
      {".\\OUT", ".\\OUT"},   // anything else stays as it is
      {"", "C:\\TMP"},        // empty: a temporary folder
      {"Q:\\\x83\x5C", "Q:\\\x83\x5C"},  // not checked here: Unzip refuses it
  };
  for (const Case& c : cases) {
    CopyText(ctx.unzipFolder, c.folder, PATH_SIZE);
    CompleteUnzipFolder();
    EXPECT_EQ(std::string(ctx.unzipFolder), c.shown) << c.folder;
  }
}

}  // namespace
