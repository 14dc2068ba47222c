// The zone of a downloaded self-extractor (its Zone.Identifier stream) given to every file
// it writes. Wine has no streams, so these run natively through the POSIX layer's zones,
// which are kept by file identity and so follow a file through its rename as a stream does.
#include <unistd.h>
#include <string>
#include "sfx_fixture.h"

namespace {

using fixture::MakeSfx;
using fixture::Shell;
using fixture::ZipItem;

const std::string INTERNET = "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\n"
                             "HostUrl=https://example.com/setup.exe\r\n";
const std::string OLD_ZONE = "[ZoneTransfer]\r\nZoneId=4\r\n";  // the replaced file's own

struct ZoneTest : fixture::SfxTest {
  // Runs the self-extractor file at path, given zone (none when empty), into folder, where
  // a.txt is there already with a zone of its own; returns each written file's zone, "-"
  // for none.
  std::vector<std::string> Run(const std::string& path, const std::string& zone, const std::string& folder) {
    if (!zone.empty()) EXPECT_TRUE(OsSetTestZone(path.c_str(), zone));
    Shell("mkdir -p '" + folder + "' && echo old > '" + folder + "/a.txt'");
    EXPECT_TRUE(OsSetTestZone((folder + "/a.txt").c_str(), OLD_ZONE));
    EXPECT_EQ(ExtractFile(path, "", nullptr, 1, folder), 0);
    std::vector<std::string> zones;
    for (const char* name : {"a.txt", "sub/b.bin", "c.txt"}) {
      std::string found;
      EXPECT_TRUE(fixture::Exists(folder + "/" + name)) << name;
      zones.push_back(OsTestZone((folder + "/" + name).c_str(), &found) ? found : "-");
    }
    return zones;
  }
};

const std::vector<ZipItem> FILES = {{"a.txt", "new"}, {"sub/", ""}, {"sub/b.bin", std::string(70000, 'b')},
                                    {"c.txt", "", 0}};

TEST_F(ZoneTest, EveryFileGetsTheSelfExtractorsZoneOnlyWhenItIsOneAndWanted) {
  std::string longest = INTERNET + std::string(4096 - INTERNET.size(), ';');
  struct Case {
    const char* what;
    std::string zone;       // the self-extractor's own
    uint32_t extensions;
    std::string expected;   // every written file's, "-" for none
  } cases[] = {
      {"from the internet", INTERNET, 0, INTERNET},
      {"4096 bytes, the most passed on", longest, 0, longest},
      {"no zone", "", 0, "-"},
      {"turned off by the builder", INTERNET, SFXX_NO_ZONE, "-"},
      {"not a zone", "[Other]\r\nZoneId=3\r\n", 0, "-"},
      {"a zone's start cut short", "[ZoneTransf", 0, "-"},
      {"longer than 4096 bytes", longest + ";", 0, "-"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/case" + std::to_string(++n) + ".sfx";
    fixture::WriteFile(path, MakeSfx(FILES, 0, c.extensions));
    std::vector<std::string> zones = Run(path, c.zone, dir + "/out" + std::to_string(n));
    EXPECT_EQ(zones, std::vector<std::string>(3, c.expected));
  }
}

// The real builder's --no-zone, as the listing shows it and as the engine follows it.
TEST_F(ZoneTest, BrivelMakeNoZoneTurnsItOff) {
  std::string make = BRIVEL_BINARY_DIR "/tools/make/brivel-make", extract = BRIVEL_BINARY_DIR "/brivel-extract";
  std::string stub = BRIVEL_BINARY_DIR "/win32/brivel-sfx.exe";
  if (access(make.c_str(), X_OK) != 0 || access(extract.c_str(), X_OK) != 0 || access(stub.c_str(), R_OK) != 0)
    FAIL() << "needs brivel-make, brivel-extract and the stub";
  Shell("mkdir -p '" + dir + "/src/sub' && echo new > '" + dir + "/src/a.txt' && seq 1 20000 > '" + dir +
        "/src/sub/b.bin' && : > '" + dir + "/src/c.txt'");
  struct Case {
    const char* option;
    const char* listed;
    std::string expected;
  } cases[] = {
      {"", "Download zone:   passed on to the files\n", INTERNET},
      {"--no-zone", "Download zone:   not passed on (--no-zone)\n", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::string path = dir + "/setup" + c.option + ".exe";
    Shell("'" + make + "' --stub '" + stub + "' " + c.option + " -o '" + path + "' '" + dir + "/src'");
    std::string listing = Shell("'" + extract + "' -l '" + path + "'");
    EXPECT_NE(listing.find(c.listed), std::string::npos) << listing;
    EXPECT_EQ(Run(path, INTERNET, path + "-out"), std::vector<std::string>(3, c.expected));
  }
}

}  // namespace
