// The bounded copy and formatter behind every fixed buffer.
#include <gtest/gtest.h>
#include "platform/text.h"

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
