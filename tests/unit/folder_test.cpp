// The unzip folder: its default from TMP, TEMP or the Windows folder, on the POSIX
// platform layer (drive map and Windows folder set by the tests).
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
  long261 = "C:\\" + long261;  // 261: would not fit the 261-unit room, so never cut
  // Counted in UTF-16 units as Windows counts them, not in bytes: 260 units of a CJK
  // folder are 774 bytes of UTF-8 and still fit; one unit more does not.
  std::string cjk260 = "C:\\", cjk261;
  for (int i = 0; i < 257; i++) cjk260 += "\xE6\x97\xA5";  // U+65E5
  cjk261 = cjk260 + "\xE6\x97\xA5";
  struct Case {
    const char* why;
    const char* tmp;
    const char* temp;
    const char* expected;
  } cases[] = {
      {"TMP, trailing backslash dropped", "C:\\TEMP\\", "D:\\T", "C:\\TEMP"},
      {"TMP naming a root keeps it", "C:\\", nullptr, "C:\\"},
      {"TMP unset", nullptr, "D:\\T", "D:\\T"},
      {"TMP empty", "", "D:\\T", "D:\\T"},
      {"TMP of 260 characters", long260.c_str(), "D:\\T", long260.c_str()},
      {"TMP of 261 characters is not usable", long261.c_str(), "D:\\T", "D:\\T"},
      {"TMP of 260 CJK characters", cjk260.c_str(), "D:\\T", cjk260.c_str()},
      {"TMP of 261 CJK characters is not usable", cjk261.c_str(), "D:\\T", "D:\\T"},
      // A Shift-JIS "\\" as a second byte is no concern in UTF-8: no byte of a
      // multi-byte character is below 128.
      {"TMP in UTF-8", "C:\\\xE3\x82\xBD\\x", "D:\\T", "C:\\\xE3\x82\xBD\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Choose(c.tmp, c.temp, ""), c.expected) << c.why;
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
