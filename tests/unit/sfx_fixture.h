// Shared by the engine's tests: a tiny ZIP writer (stored, deflated through zlib,
// traditional encryption, data descriptors, and every field open to damage), a wrapper
// that turns an archive into a minimal self-extractor file the native start-up accepts,
// and a fixture that runs the engine on it with scripted answers in a temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/os.h"
#include "platform/posix/os_test_hooks.h"
#include "platform/text.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "stub/sfx_header.h"
#include "unzip/context.h"

namespace fixture {

inline void Put16(std::string& s, uint32_t v) {
  s += (char)(v & 0xFF);
  s += (char)(v >> 8 & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

inline uint32_t Crc(const std::string& data) {
  return (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
}

// Raw DEFLATE (no zlib framing), as ZIP stores it.
inline std::string Deflate(const std::string& data, int level = 6) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = (Bytef*)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = (Bytef*)&out[0];
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Traditional PKWARE encryption, written from the scheme here so the engine's own code is
// not used to check itself.
struct Keys {
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  void Update(uint8_t p) {
    k0 = Crc32Step(k0, p);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Crc32Step(k2, (uint8_t)(k1 >> 24));
  }
  // One step of the table-driven CRC register (no pre- or post-inversion).
  static uint32_t Crc32Step(uint32_t reg, uint8_t b) {
    uint32_t c = (reg ^ b) & 0xFF;
    for (int i = 0; i < 8; i++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return (reg >> 8) ^ c;
  }
  uint8_t Stream() const {
    uint32_t t = (uint16_t)(k2 | 2);  // the product needs 32 bits
    return (uint8_t)((t * (t ^ 1)) >> 8);
  }
  explicit Keys(const std::string& password) {
    for (char c : password) Update((uint8_t)c);
  }
  std::string Encrypt(const std::string& plain) {
    std::string out = plain;
    for (char& c : out) {
      uint8_t p = (uint8_t)c;
      c = (char)(p ^ Stream());
      Update(p);
    }
    return out;
  }
};

struct ZipItem {
  std::string name;
  std::string data;          // the entry's contents
  uint16_t method = 8;       // 0 stored, 8 deflated; others keep data as it is
  std::string stream;        // method 8: stored as the compressed data when not empty
  bool descriptor = false;   // flag bit 3, with a 16-byte descriptor after the data
  uint16_t time = 0x6C3A;    // 13:33:52
  uint16_t date = 0x5A6B;    // 2025-03-11
  std::string password;      // not empty: encrypted with it (flag bit 0)
  uint16_t flags = 0;        // more general purpose bits: 0x0800, the name is UTF-8
  std::string extra;
  std::string centralName;   // the name in the central record when not empty
  // Damage: values that replace the computed ones when not -1.
  int64_t crc = -1, compressedSize = -1, uncompressedSize = -1, nameLength = -1;
  int64_t checkByte = -1;    // replaces the encryption header's check byte
};

struct Zip {
  std::string bytes;
  uint32_t endRecord = 0;            // offset of the end record within bytes
  uint32_t centralStart = 0;         // offset of the first central record
  std::vector<uint32_t> dataStart;   // offset of each entry's data (after the name/extra)
};

// Builds an archive whose internal offsets count from base (the archive's position in
// the self-extractor file).
inline Zip MakeZip(const std::vector<ZipItem>& items, uint32_t base = 0) {
  Zip zip;
  std::string central;
  int count = 0;
  for (const ZipItem& item : items) {
    std::string data = item.method != 8 ? item.data : item.stream.empty() ? Deflate(item.data) : item.stream;
    uint32_t crc = item.crc >= 0 ? (uint32_t)item.crc : Crc(item.data);
    uint16_t flags = (item.descriptor ? 8 : 0) | (item.password.empty() ? 0 : 1) | item.flags;
    if (!item.password.empty()) {
      Keys keys(item.password);
      std::string header = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB";
      uint8_t check = item.descriptor ? (uint8_t)(item.time >> 8) : (uint8_t)(crc >> 24);
      header += (char)(item.checkByte >= 0 ? (uint8_t)item.checkByte : check);
      data = keys.Encrypt(header + data);
    }
    uint32_t compressed = item.compressedSize >= 0 ? (uint32_t)item.compressedSize : data.size();
    uint32_t uncompressed =
        item.uncompressedSize >= 0 ? (uint32_t)item.uncompressedSize : item.data.size();
    uint16_t nameLength = item.nameLength >= 0 ? (uint16_t)item.nameLength : item.name.size();
    uint32_t offset = base + zip.bytes.size();
    std::string& b = zip.bytes;
    b += "PK\x03\x04";
    Put16(b, 20);
    Put16(b, flags);
    Put16(b, item.method);
    Put16(b, item.time);
    Put16(b, item.date);
    Put32(b, crc);
    Put32(b, compressed);
    Put32(b, uncompressed);
    Put16(b, nameLength);
    Put16(b, item.extra.size());
    b += item.name;
    b += item.extra;
    zip.dataStart.push_back(b.size());
    b += data;
    if (item.descriptor) {
      b += "PK\x07\x08";
      Put32(b, crc);
      Put32(b, compressed);
      Put32(b, uncompressed);
    }
    central += "PK\x01\x02";
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, flags);
    Put16(central, item.method);
    Put16(central, item.time);
    Put16(central, item.date);
    Put32(central, crc);
    Put32(central, compressed);
    Put32(central, uncompressed);
    const std::string& centralName = item.centralName.empty() ? item.name : item.centralName;
    Put16(central, item.centralName.empty() ? nameLength : centralName.size());
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central += centralName;
    count++;
  }
  zip.centralStart = zip.bytes.size();
  zip.bytes += central;
  zip.endRecord = zip.bytes.size();
  zip.bytes += "PK\x05\x06";
  Put16(zip.bytes, 0);
  Put16(zip.bytes, 0);
  Put16(zip.bytes, count);
  Put16(zip.bytes, count);
  Put32(zip.bytes, central.size());
  Put32(zip.bytes, base + zip.centralStart);
  Put16(zip.bytes, 0);
  return zip;
}

enum : uint32_t { ENTRY_POINT = 0x1234 };

// The part in front of the archive: a DOS header and PE headers with only the fields the
// checks read, the SfxHeader, and an options block of five empty strings.
inline uint32_t PrefixLength() { return 64 + 248 + 60 + 5; }

// Wraps an archive into a self-extractor file: the archive starts at PrefixLength(); its
// end record lies at endRecord within it (0: not checked). The CRC field is filled in.
inline std::string MakeSfx(const std::string& archive, uint32_t endRecord, uint32_t flags = 0,
                           uint32_t totalSize = 0, uint32_t extensions = 0) {
  std::string file(64, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  file[0x3C] = 64;
  std::string pe(248, '\0');
  pe.replace(0, 4, std::string("PE\0\0", 4));
  std::string ep;
  Put32(ep, ENTRY_POINT);
  pe.replace(40, 4, ep);
  file += pe;
  uint32_t covered = PrefixLength();
  std::string header("KVT\x01sfx\x02", 8);
  Put32(header, 0);                     // crc, filled in below
  Put32(header, covered);               // coveredLength
  Put32(header, covered - 5);           // optionsOffset
  Put32(header, endRecord ? covered + endRecord : 0);
  Put32(header, totalSize);
  Put32(header, flags);
  Put32(header, extensions);
  Put32(header, 0);
  Put16(header, 0);
  Put16(header, 0xFFFF);                // completeWord
  Put32(header, 8);
  Put32(header, 0);
  Put16(header, 0);
  Put32(header, ENTRY_POINT);
  Put16(header, 0);
  size_t headerAt = file.size();
  file += header;
  file += std::string(5, '\0');
  uint32_t crc = Crc(file);  // the crc field is still 0 here
  std::string field;
  Put32(field, crc);
  file.replace(headerAt + 8, 4, field);
  return file + archive;
}

inline std::string MakeSfx(const std::vector<ZipItem>& items, uint32_t flags = 0, uint32_t extensions = 0) {
  Zip zip = MakeZip(items, PrefixLength());
  return MakeSfx(zip.bytes, zip.endRecord, flags, 0, extensions);
}

// Wraps an archive file made by another tool; its end record is the last one in it.
inline std::string WrapArchive(const std::string& archive) {
  size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  return MakeSfx(archive, end == std::string::npos ? 0 : (uint32_t)end);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Message n of the catalogue formatted with arguments, as the engine shows it.
template <typename... Args>
std::string Text(int n, Args... args) {
  char buffer[MESSAGE_SIZE];
  FormatText(buffer, sizeof buffer, GetMessageText(n), args...);
  return buffer;
}

inline std::string ReadErrorText(const std::string& selfPath, int code) {
  return Text(MSG_READ_ERROR, selfPath.c_str()) + " <" + std::to_string(code) + ">";
}

inline time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

inline time_t ModTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : (time_t)-1;
}

// Runs the engine on self-extractor files in a fresh temporary folder.
struct SfxTest : ::testing::Test {
  std::string dir;  // the test's own folder
  std::string out;  // the default unzip folder, dir/out
  std::vector<ConsoleEvent> events;
  FILE* sink = nullptr;  // where messages and prompts go

  void SetUp() override {
    char name[] = "/tmp/brivel_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    out = dir + "/out";
    OsResetTestHooks();
    sink = fopen("/dev/null", "w");
    ConsoleUseStreams(nullptr, sink, nullptr);
    Ready();
  }

  void TearDown() override {
    if (ctx.archive) OsClose(ctx.archive);
    if (ctx.output) OsClose(ctx.output);
    ctx.archive = ctx.output = 0;
    SetPassword(nullptr);
    OsResetTestHooks();
    ConsoleUseStreams(stdin, stderr, nullptr);
    if (sink) fclose(sink);
    sink = nullptr;
    Shell("rm -rf '" + dir + "'");
  }

  // One run as brivel-extract makes it; answers are the lines the user types.
  int Extract(const std::string& sfx, const std::string& answers = "",
              const char* password = nullptr, int overwrite = 0, std::string folder = "") {
    std::string path = dir + "/test.sfx";
    WriteFile(path, sfx);
    return ExtractFile(path, answers, password, overwrite, folder.empty() ? out : folder);
  }

  int ExtractFile(const std::string& path, const std::string& answers, const char* password,
                  int overwrite, const std::string& folder) {
    ConsoleReset();
    std::string script = answers;
    FILE* in = script.empty() ? nullptr : fmemopen(&script[0], script.size(), "r");
    ConsoleUseStreams(in, sink, nullptr);
    int code = OpenSelfExtractor(path.c_str());
    if (code == 0) {
      SetPassword(password);
      code = RunUnzip(folder.c_str(), overwrite);
    }
    ConsoleUseStreams(nullptr, sink, nullptr);
    if (in) fclose(in);
    events = ConsoleEvents();
    return code;
  }

  // The same file read and checked as brivel-extract -t does it: nothing is written.
  int Test(const std::string& sfx, const char* password = nullptr) {
    std::string path = dir + "/test.sfx";
    WriteFile(path, sfx);
    ConsoleReset();
    ConsoleUseStreams(nullptr, sink, nullptr);
    int code = OpenSelfExtractor(path.c_str());
    if (code == 0) {
      SetPassword(password);
      code = RunTest();
    }
    events = ConsoleEvents();
    return code;
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const ConsoleEvent& e : events)
      if (e.kind == ConsoleEvent::MESSAGE) texts.push_back(e.text);
    return texts;
  }
  std::string LastMessage() const {
    std::vector<std::string> texts = Messages();
    return texts.empty() ? "" : texts.back();
  }
  std::vector<std::string> Statuses() const {
    std::vector<std::string> texts;
    for (const ConsoleEvent& e : events)
      if (e.kind == ConsoleEvent::STATUS) texts.push_back(e.text);
    return texts;
  }
  // Opens an archive with nothing but its end record, so that the engine's start-up
  // state (texts, signatures, buffers) is ready for calling its parts directly.
  void Ready() {
    ASSERT_EQ(Extract(MakeSfx(std::vector<ZipItem>{})), 0);
    ConsoleReset();
  }

  // Runs a part of the engine under an abort point; returns the unwinding code (0 when
  // it returned) and keeps what was shown in events.
  int Catch(void (*part)()) {
    AbortContext previous = AbortPoint;
    int code = ARM_ABORT_POINT();
    if (code == 0) part();
    AbortPoint = previous;
    events = ConsoleEvents();
    return code;
  }

  // The engine's form of a path under the unzip folder.
  std::string Target(const std::string& relative) const {
    std::string t = out + "\\" + relative;
    for (char& c : t)
      if (c == '/') c = '\\';
    return t;
  }
};

}  // namespace fixture
