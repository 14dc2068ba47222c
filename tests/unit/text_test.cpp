// The bounded copy and formatter behind every fixed buffer.
#include <gtest/gtest.h>
#include "platform/text.h"
#include "platform/utf8.h"

TEST(FormatText, FormatsEveryPlaceholder) {
  char buffer[100];
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "Bad CRC %08lx (should be %08lx)", 0xabcu, 0xDEADBEEFu), 1);
  EXPECT_STREQ(buffer, "Bad CRC 00000abc (should be deadbeef)");
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%s <%d> %u %c %% %d", "x", 14, 4000000000u, 'Q', -7), 1);
  EXPECT_STREQ(buffer, "x <14> 4000000000 Q % -7");
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%s", (const char*)nullptr), 1);
  EXPECT_STREQ(buffer, "");
}

TEST(FormatText, NeverWritesPastTheBuffer) {
  char buffer[12];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(FormatText(buffer, 8, "Unzipping %s", "a-long-name.txt"), 0);
  EXPECT_STREQ(buffer, "Unzippi");
  EXPECT_EQ(buffer[8], '#');
  EXPECT_EQ(FormatText(buffer, 8, "%08lx", 1u), 0);
  EXPECT_STREQ(buffer, "0000000");
}

TEST(CopyText, ReportsWhetherEverythingFit) {
  char buffer[6];
  EXPECT_EQ(CopyText(buffer, "abcde", sizeof buffer), 1);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(CopyText(buffer, "abcdef", sizeof buffer), 0);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(CopyText(buffer, "ab", sizeof buffer), 1);
  EXPECT_EQ(AppendText(buffer, "cd", sizeof buffer), 1);
  EXPECT_EQ(AppendText(buffer, "ef", sizeof buffer), 0);
  EXPECT_STREQ(buffer, "abcde");
}

// Windows counts paths in UTF-16 units; the engine keeps them in UTF-8 and must refuse
// what is declared UTF-8 and is not.
TEST(Utf16Length, CountsUnitsAndFindsInvalidSequences) {
  struct Case {
    const char* text;
    uint32_t units;
    int valid;
  } cases[] = {
      {"", 0, 1},
      {"plain.txt", 9, 1},
      {"\xC3\x9C" "ber", 4, 1},                  // U+00DC: two bytes, one unit
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2, 1},        // two CJK characters: three bytes each
      {"\xF0\x9F\x98\x80", 2, 1},                // U+1F600: four bytes, a surrogate pair
      {"\xF4\x8F\xBF\xBF", 2, 1},                // U+10FFFF, the last character
      {"\xEF\xBF\xBF", 1, 1},                    // U+FFFF
      {"caf\xE9", 4, 0},                         // Latin-1: a lead byte without its follower
      {"\x80x", 2, 0},                           // a stray continuation byte
      {"\xC0\xAF", 2, 0},                        // "/" in an overlong form
      {"\xE0\x80\xAF", 3, 0},                    // and in three bytes
      {"\xF0\x8F\xBF\xBF", 4, 0},                // U+FFFF overlong in four bytes
      {"\xED\xA0\x80", 3, 0},                    // a surrogate, U+D800
      {"\xF4\x90\x80\x80", 4, 0},                // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 4, 0},                // a lead byte no character starts with
      {"\xE6\x97", 2, 0},                        // a sequence cut short by the end
      {"\xE6\x97" "a", 3, 0},                    // and by an ASCII character
  };
  for (const Case& c : cases) {
    int valid = -1;
    EXPECT_EQ(Utf16Length(c.text, &valid), c.units) << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
  }
  EXPECT_EQ(Utf16Length("\xE6\x97\xA5", nullptr), 1u);
}
