// Inflate and CRC-32 against zlib on the same data: about 100 MB of this machine's own
// files (documentation and libraries), deflated raw at level 6. Runs alternate between
// ours and zlib's; the medians and the median of the per-round ratios are printed, one
// "RESULT" line per measurement (bench/bench.sh puts them into its table). The CRC is
// measured as start-up sets it up and with the tables alone.
// Usage: bench_inflate [megabytes] [rounds]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unzip/crc.h"
#include "platform/os.h"
#include "unzip/context.h"
#include "unzip/io.h"

typedef std::vector<uint8_t> Bytes;
namespace fs = std::filesystem;

static Bytes GatherFiles(size_t want) {
  std::vector<std::string> paths;
  for (const char* root : {"/usr/share/doc", "/usr/lib/x86_64-linux-gnu", "/usr/share/man"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      if (it->is_regular_file(e2) && !it->is_symlink(e2)) paths.push_back(it->path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  // Interleave the sources so the data keeps changing character.
  Bytes data;
  data.reserve(want);
  for (size_t i = 0; data.size() < want && i < paths.size(); i++) {
    size_t pick = (i * 7919) % paths.size();
    std::ifstream f(paths[pick], std::ios::binary);
    Bytes chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t n = std::min(chunk.size(), want - data.size());
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
  return data;
}

static Bytes DeflateRaw(const Bytes& data) {
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = (Bytef*)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

template <class F>
static double Seconds(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? (size_t)atoi(argv[1]) : 100;
  int rounds = argc > 2 ? atoi(argv[2]) : 7;
  BuildCrcTable();
  ctx.inflater.window = (uint8_t*)OsAlloc(WINDOW_BLOCK);
  ctx.staging = (uint8_t*)OsAlloc(BLOCK_SIZE);
  ctx.inBuffer = (uint8_t*)OsAlloc(BLOCK_SIZE);

  Bytes data = GatherFiles(megabytes << 20);
  Bytes stream = DeflateRaw(data);
  printf("data: %.1f MB, deflated (level 6): %.1f MB\n", data.size() / 1e6, stream.size() / 1e6);
  Bytes out(data.size());

  std::vector<double> inflateRatios, crcRatios, oursTimes, zlibTimes, oursCrc, zlibCrc;
  std::vector<double> tablesRatios, tablesCrc, zlibCrcTables;
  for (int round = 0; round < rounds; round++) {
    double ours = 0, theirs = 0;
    auto runOurs = [&] {
      int r = 0;
      ours = Seconds([&] {
        r = InflateToMemory(stream.data(), (uint32_t)stream.size(), out.data(), (uint32_t)out.size());
      });
      if (r != 0 || memcmp(out.data(), data.data(), data.size()) != 0) {
        fprintf(stderr, "our inflate failed (%d)\n", r);
        exit(1);
      }
      memset(out.data(), 0, out.size());
    };
    auto runZlib = [&] {
      int status = 0;
      theirs = Seconds([&] {
        z_stream z = {};
        inflateInit2(&z, -15);
        z.next_in = stream.data();
        z.avail_in = (uInt)stream.size();
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        status = inflate(&z, Z_FINISH);
        inflateEnd(&z);
      });
      if (status != Z_STREAM_END || memcmp(out.data(), data.data(), data.size()) != 0) {
        fprintf(stderr, "zlib inflate failed\n");
        exit(1);
      }
      memset(out.data(), 0, out.size());
    };
    // Alternate who goes first; each result is checked outside its timing.
    if (round & 1) runZlib(), runOurs();
    else runOurs(), runZlib();
    oursTimes.push_back(ours);
    zlibTimes.push_back(theirs);
    inflateRatios.push_back(ours / theirs);

    // CRC-32: the feed as start-up set it (folding where the CPU has it), then the tables
    // alone, each against zlib in the same round.
    for (int mode = 0; mode < 2; mode++) {
      int saved = crcFolding;
      if (mode == 1) crcFolding = 0;
      uint32_t a = 0, b = 0;
      double crcOurs = 0, crcTheirs = 0;
      auto crcMine = [&] { crcOurs = Seconds([&] { a = CrcOfBlock(data.data(), (uint32_t)data.size()); }); };
      auto crcZlib = [&] { crcTheirs = Seconds([&] { b = (uint32_t)crc32(0, data.data(), (uInt)data.size()); }); };
      if (round & 1) crcZlib(), crcMine();
      else crcMine(), crcZlib();
      crcFolding = saved;
      if (a != b) {
        fprintf(stderr, "CRC differs: %08x against %08x\n", a, b);
        return 1;
      }
      (mode ? tablesCrc : oursCrc).push_back(crcOurs);
      (mode ? zlibCrcTables : zlibCrc).push_back(crcTheirs);
      (mode ? tablesRatios : crcRatios).push_back(crcOurs / crcTheirs);
    }
  }
  // One line per measurement: name, our median, zlib's median (seconds), median ratio.
  printf("RESULT inflate %.4f %.4f %.3f\n", Median(oursTimes), Median(zlibTimes), Median(inflateRatios));
  printf("RESULT crc %.4f %.4f %.3f %s\n", Median(oursCrc), Median(zlibCrc), Median(crcRatios),
         crcFolding ? "folding" : "tables");
  printf("RESULT crc-tables %.4f %.4f %.3f tables\n", Median(tablesCrc), Median(zlibCrcTables),
         Median(tablesRatios));
  return 0;
}
