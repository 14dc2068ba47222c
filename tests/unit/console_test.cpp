// brivel-extract as a user runs it: self-extractors made by brivel-make from the real stub,
// answers typed on standard input, the system's texts on the terminal, the exit code.
#include <unistd.h>
#include <string>
#include "sfx_fixture.h"

namespace {

using fixture::MakeSfx;
using fixture::Shell;
using fixture::Text;
using fixture::ZipItem;

struct Result {
  int code;
  std::string out, err;
};

struct ConsoleTest : fixture::SfxTest {
  std::string tool = BRIVEL_BINARY_DIR "/brivel-extract";

  void SetUp() override {
    fixture::SfxTest::SetUp();
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "brivel-extract is not built";
  }

  Result Run(const std::string& arguments, const std::string& input = "") {
    WriteFile(dir + "/input", input);
    std::string code = Shell("cd '" + dir + "' && '" + tool + "' " + arguments +
                             " <input >stdout 2>stderr; echo $?");
    return {atoi(code.c_str()), fixture::ReadFile(dir + "/stdout"),
            fixture::ReadFile(dir + "/stderr")};
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    fixture::WriteFile(path, bytes);
  }
  // As the terminal shows a message box.
  static std::string Box(const std::string& text) { return "Brivel Self-Extractor: " + text + "\n"; }
};

TEST_F(ConsoleTest, UnpacksASelfExtractorMadeByBrivelMake) {
  std::string make = BRIVEL_BINARY_DIR "/tools/make/brivel-make";
  Shell("mkdir -p '" + dir + "/src/sub' && seq 1 20000 > '" + dir + "/src/sub/numbers' && echo hi > '" +
        dir + "/src/hi.txt'");
  Shell("cd '" + dir + "/src' && zip -q -r ../in.zip .");
  // Both stubs; with the headers left out of the CRC the check follows each stub's own
  // header size (the 64-bit optional header is longer).
  for (std::string stub : {BRIVEL_BINARY_DIR "/win32/brivel-sfx.exe", BRIVEL_BINARY_DIR "/win64/brivel-sfx64.exe"}) {
    for (std::string options : {"", "--crc-skips-headers"}) {
      SCOPED_TRACE(stub + " " + options);
      if (access(make.c_str(), X_OK) != 0 || access(stub.c_str(), R_OK) != 0)
        FAIL() << "needs brivel-make and the stub";
      Shell("rm -rf '" + dir + "/unpacked' '" + dir + "/setup.exe'");
      Shell("'" + make + "' --stub '" + stub + "' " + options + " -o '" + dir + "/setup.exe' '" + dir + "/in.zip'");
      ASSERT_TRUE(fixture::Exists(dir + "/setup.exe"));

      Result r = Run("-d unpacked setup.exe");
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, Text(MSG_UNZIPPING, "numbers") + "\n" + Text(MSG_UNZIPPING, "hi.txt") + "\n" + Text(MSG_UNZIPPED_COUNT, 2) + "\n");
      EXPECT_EQ(Shell("diff -r '" + dir + "/src' '" + dir + "/unpacked' && echo same"), "same\n");
    }
  }
}

TEST_F(ConsoleTest, OverwriteAnswersComeFromStandardInput) {
  WriteFile(dir + "/t.sfx", MakeSfx({{"a.txt", "new"}, {"b.txt", "B"}}));
  struct Case {
    const char* arguments;
    const char* input;
    int code;
    const char* aAfter;
    bool asked;
  } cases[] = {
      {"", "y\n", 0, "new", true},
      {"", "no\n", 0, "old", true},
      {"", "maybe\nc\n", 1, "old", true},  // an answer that fits no button asks again
      {"", "", 1, "old", true},            // no input: Cancel
      {"-o", "", 0, "new", false},
  };
  for (const Case& c : cases) {
    Shell("rm -rf '" + out + "' && mkdir '" + out + "' && printf old > '" + out + "/a.txt'");
    Result r = Run(std::string(c.arguments) + " -d out t.sfx", c.input);
    EXPECT_EQ(r.code, c.code) << c.input;
    EXPECT_EQ(fixture::ReadFile(out + "/a.txt"), c.aAfter) << c.input;
    std::string question = Box(Text(MSG_OVERWRITE_QUESTION, "out/a.txt"));
    EXPECT_EQ(r.err.find(question) != std::string::npos, c.asked) << r.err;
    if (c.code == 1) EXPECT_NE(r.err.find(GetMessageText(MSG_ABORTED)), std::string::npos) << r.err;
  }
}

TEST_F(ConsoleTest, ErrorsAreShownInTheSystemsTextsWithExitCode2) {
  ZipItem bad{"bad.txt", "contents"};
  bad.crc = 0x0badc0de;
  WriteFile(dir + "/bad.sfx", MakeSfx({bad}));
  Result r = Run("-d out bad.sfx");
  EXPECT_EQ(r.code, 2);
  char computed[9];
  snprintf(computed, sizeof computed, "%08x", fixture::Crc("contents"));
  EXPECT_EQ(r.err, Box(Text(MSG_BAD_CRC, "out/bad.txt", (unsigned)fixture::Crc("contents"), 0x0badc0deu)) +
                       GetMessageText(MSG_ABORTED) + "\n");
  EXPECT_NE(r.err.find(computed), std::string::npos);

  WriteFile(dir + "/plain.zip", "PK\x05\x06 no self-extractor here");
  r = Run("plain.zip");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, Box(HEADER_CORRUPT_TEXT));

  EXPECT_EQ(Run("").code, 2);
  EXPECT_EQ(Run("-x plain.zip").code, 2);
}

TEST_F(ConsoleTest, Passwords) {
  ZipItem locked{"locked.txt", "secret"};
  locked.password = "pw";
  WriteFile(dir + "/plain.sfx", MakeSfx({locked}));
  WriteFile(dir + "/asks.sfx", MakeSfx({locked}, SFXF_ENCRYPTED));

  Result r = Run("-d out -p pw plain.sfx");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fixture::ReadFile(out + "/locked.txt"), "secret");

  r = Run("-d out -o plain.sfx");  // no password and not flagged encrypted: message 5
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(Box(GetMessageText(MSG_NO_PASSWORD))), std::string::npos) << r.err;

  r = Run("-d out -o asks.sfx", "pw\n");  // flagged: the password is asked for
  EXPECT_EQ(r.code, 0) << r.err;
  r = Run("-d out -o asks.sfx", "nope\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(Box(GetMessageText(MSG_WRONG_PASSWORD))), std::string::npos) << r.err;
  r = Run("-d out -o asks.sfx", "");  // nothing typed: as the dialog's Cancel
  EXPECT_EQ(r.code, 1);
}

// The abort question comes at the next cancel poll after the terminal's interrupt.
TEST_F(ConsoleTest, InterruptAsksWhetherToAbort) {
  std::string big(100000, 'x');
  for (const char* answer : {"y\n", "n\n"}) {
    Shell("rm -rf '" + out + "'");
    std::string path = dir + "/big.sfx";
    fixture::WriteFile(path, MakeSfx({{"big.bin", big, 0}, {"after.txt", "after"}}));
    ConsoleReset();
    std::string script = answer;
    FILE* in = fmemopen(&script[0], script.size(), "r");
    ConsoleUseStreams(in, sink, nullptr);
    ASSERT_EQ(OpenSelfExtractor(path.c_str()), 0);
    ConsoleRequestCancel();
    int code = RunUnzip(out.c_str(), 0);
    ConsoleUseStreams(nullptr, sink, nullptr);
    fclose(in);
    ASSERT_FALSE(ConsoleEvents().empty());
    EXPECT_EQ(ConsoleEvents()[1].text, GetMessageText(MSG_ABORT_QUESTION));  // after the status line
    if (answer[0] == 'y') {
      EXPECT_EQ(code, 1);  // the user's choice: cancelled, not an error
      // Stopped part way: big.bin never took its name, and its temporary file is gone.
      EXPECT_EQ(Shell("ls -A '" + out + "'"), "");
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(fixture::ReadFile(out + "/big.bin"), big);
    }
  }
}

}  // namespace
