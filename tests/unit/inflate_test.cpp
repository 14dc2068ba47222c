// The inflater against streams made by zlib and by hand: every kind of block, every level,
// the window's wrap-around, results 1 and 2, cut streams, and memory mode's bounds.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "unzip/crc.h"
#include "inflate/decode.h"
#include "inflate/inflate.h"
#include "platform/os.h"
#include "platform/posix/os_test_hooks.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/io.h"
#include "engine_setup.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A raw DEFLATE stream as zlib writes it, after a preset dictionary when one is given.
Bytes Deflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
              const Bytes* dictionary = nullptr) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  if (dictionary)
    EXPECT_EQ(deflateSetDictionary(&z, dictionary->data(), (uInt)dictionary->size()), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = (Bytef*)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One stream whose blocks change kind: compressed, stored (level 0) and compressed again,
// so that stored bytes follow bits that the bit input has already fetched ahead.
Bytes DeflateSwitching(const Bytes& a, const Bytes& b, const Bytes& c) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(a.size() + b.size() + c.size() + 1024);
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  auto feed = [&](const Bytes& part, int flush) {
    z.next_in = (Bytef*)part.data();
    z.avail_in = (uInt)part.size();
    EXPECT_GE(deflate(&z, flush), Z_OK);
  };
  feed(a, Z_NO_FLUSH);
  EXPECT_EQ(deflateParams(&z, 0, Z_DEFAULT_STRATEGY), Z_OK);
  feed(b, Z_NO_FLUSH);
  EXPECT_EQ(deflateParams(&z, 6, Z_DEFAULT_STRATEGY), Z_OK);
  feed(c, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text-like data with repeats near and far, random stretches and long runs.
Bytes Mixed(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  const char* words[] = {"window ", "stream ", "block ", "Brivel ", "inflate ", "\n", "code "};
  Bytes data;
  while (data.size() < n) {
    switch (random() % 8) {
      case 0:
        for (int i = random() % 300; i > 0; i--) data.push_back((uint8_t)random());
        break;
      case 1:
        data.insert(data.end(), random() % 600, (uint8_t)random());
        break;
      case 2:
        if (data.size() > 40000) {
          size_t from = data.size() - 32768 + random() % 100;
          for (int i = random() % 400; i > 0; i--) data.push_back(data[from++]);
        }
        break;
      default:
        for (int i = random() % 20; i > 0; i--)
          for (const char* w = words[random() % 7]; *w; w++) data.push_back((uint8_t)*w);
    }
  }
  data.resize(n);
  return data;
}

// Bits in the order RFC 1951 packs them; Huffman codes go first bit first.
struct BitWriter {
  Bytes out;
  uint32_t acc = 0, n = 0;
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; i++) {
      acc |= ((value >> i) & 1) << n;
      if (++n == 8) out.push_back((uint8_t)acc), acc = 0, n = 0;
    }
  }
  void Code(uint32_t code, uint32_t length) {
    for (uint32_t i = length; i > 0; i--) Put((code >> (i - 1)) & 1, 1);
  }
  Bytes Finish() {
    if (n) out.push_back((uint8_t)acc), acc = 0, n = 0;
    return out;
  }
  // A symbol of the fixed literal/length code, and a fixed distance code.
  void Fixed(uint32_t s) {
    if (s < 144) Code(0x30 + s, 8);
    else if (s < 256) Code(0x190 + s - 144, 9);
    else if (s < 280) Code(s - 256, 7);
    else Code(0xC0 + s - 280, 8);
  }
  void FixedDistance(uint32_t d) { Code(d, 5); }
};

std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  uint32_t count[17] = {0}, next[17] = {0}, code = 0;
  for (int l : lengths) count[l]++;
  count[0] = 0;
  for (int bits = 1; bits <= 16; bits++) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

const int CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One code length symbol of a dynamic header: a length 0..15, or 16/17/18 with its count.
struct LengthSymbol {
  int symbol, repeat;
};

// The lengths as code length symbols: runs of zeros as 17 and 18, the rest one by one.
std::vector<LengthSymbol> RunLengths(const std::vector<int>& lengths) {
  std::vector<LengthSymbol> out;
  for (size_t i = 0; i < lengths.size();) {
    size_t run = 0;
    while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) run++;
    if (run >= 11) out.push_back({18, (int)run});
    else if (run >= 3) out.push_back({17, (int)run});
    else {
      out.push_back({lengths[i], 0});
      run = 1;
    }
    i += run;
  }
  return out;
}

// A dynamic block header. The code length code is complete unless clLengths says otherwise.
struct Dynamic {
  int hlit, hdist;  // as counts: 257.. and 1..
  std::vector<LengthSymbol> sequence;
  std::vector<int> clLengths;
  void Write(BitWriter& w, bool last) const {
    std::vector<int> cl = clLengths;
    if (cl.empty())
      for (int s = 0; s < 19; s++) cl.push_back(s < 13 ? 4 : 5);
    w.Put(last, 1);
    w.Put(2, 2);
    w.Put(hlit - 257, 5);
    w.Put(hdist - 1, 5);
    w.Put(19 - 4, 4);
    for (int j = 0; j < 19; j++) w.Put(cl[CodeLengthOrder[j]], 3);
    std::vector<uint32_t> codes = CanonicalCodes(cl);
    for (const LengthSymbol& s : sequence) {
      w.Code(codes[s.symbol], cl[s.symbol]);
      if (s.symbol == 16) w.Put(s.repeat - 3, 2);
      if (s.symbol == 17) w.Put(s.repeat - 3, 3);
      if (s.symbol == 18) w.Put(s.repeat - 11, 7);
    }
  }
};

struct MemoryResult {
  int result;
  Bytes out;       // the room
  bool guardKept;  // nothing written past the room
};

class InflateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareEngine();
    ctx.encrypted = 0;
  }

  static MemoryResult InMemory(const Bytes& stream, size_t room) {
    Bytes destination(room + 64, 0xA5);
    int result = InflateToMemory(stream.data(), (uint32_t)stream.size(), destination.data(),
                                 (uint32_t)room);
    MemoryResult r;
    r.result = result;
    r.guardKept = true;
    for (size_t i = room; i < destination.size(); i++) r.guardKept &= destination[i] == 0xA5;
    r.out.assign(destination.begin(), destination.begin() + room);
    return r;
  }

};

int Guarded(const std::function<void()>& step) {
  if (int code = ARM_ABORT_POINT()) return code;
  step();
  return 0;
}

// Round trip: result 0 and the exact bytes, nothing past them.
void ExpectRoundTrip(const Bytes& data, const Bytes& stream, const std::string& what) {
  Bytes destination(data.size() + 64, 0xA5);
  ctx.outCursor = nullptr;
  int result = InflateToMemory(stream.data(), (uint32_t)stream.size(), destination.data(),
                               (uint32_t)destination.size());
  ASSERT_EQ(result, 0) << what;
  ASSERT_TRUE(std::equal(data.begin(), data.end(), destination.begin())) << what;
  for (size_t i = data.size(); i < destination.size(); i++)
    ASSERT_EQ(destination[i], 0xA5) << what << ": byte written past the stream's end";
}

TEST_F(InflateTest, ZlibStreamsAtEveryLevelAndStrategy) {
  struct Data {
    const char* name;
    Bytes bytes;
  };
  std::mt19937 random(7);
  Bytes noise(70000);
  for (auto& b : noise) b = (uint8_t)random();
  const Data inputs[] = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"exactly one window", Mixed(32768, 1)},
      {"mixed, several windows", Mixed(300000, 2)},
      {"noise (stored blocks)", noise},
      {"zeros (258-byte matches at distance 1)", Bytes(100000, 0)},
  };
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const Data& d : inputs)
    for (int level = 0; level <= 9; level++)
      for (int strategy : strategies) {
        if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
        ExpectRoundTrip(d.bytes, Deflate(d.bytes, level, strategy),
                        std::string(d.name) + " level " + std::to_string(level) + " strategy " +
                            std::to_string(strategy));
      }
}

TEST_F(InflateTest, ZlibStreamMixingBlockKinds) {
  Bytes a = Mixed(40000, 11), b = Mixed(50000, 12), c = Mixed(40000, 13), all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  ExpectRoundTrip(all, DeflateSwitching(a, b, c), "compressed, stored, compressed");
}

TEST_F(InflateTest, MemoryModeIsContiguousWhateverStagingHeldAndTouchesNoCounters) {
  Bytes data = Mixed(100000, 3);
  Bytes stream = Deflate(data, 6);
  ctx.stagingCount = 1000;
  ctx.CrcValue = 0x5EED;
  ctx.bytesDone = 77;
  ExpectRoundTrip(data, stream, "staging at 1000");
  EXPECT_EQ(ctx.CrcValue, 0x5EEDu);
  EXPECT_EQ(ctx.bytesDone, 77u);
  EXPECT_EQ(ctx.memoryMode, 0);
  EXPECT_EQ(ctx.outLimit, nullptr);
}

TEST_F(InflateTest, MemoryModeNeverWritesPastItsRoom) {
  Bytes data = Mixed(50000, 4);
  Bytes stream = Deflate(data, 9);
  for (size_t room : {size_t(0), size_t(1), size_t(2047), size_t(2048), size_t(32768),
                      data.size() - 1, data.size()}) {
    MemoryResult r = InMemory(stream, room);
    EXPECT_EQ(r.result, room < data.size() ? 1 : 0) << "room " << room;
    EXPECT_TRUE(r.guardKept) << "room " << room;
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << "room " << room;
  }
}

// Streams cut anywhere end with 1 and write a bounded amount: nothing hangs.
TEST_F(InflateTest, CutStreamsEndWithBadData) {
  struct Source {
    const char* name;
    Bytes stream;
    size_t size;
  };
  Bytes text = Mixed(3000, 5), big = Mixed(200000, 6);
  const Source sources[] = {
      {"dynamic", Deflate(text, 9), text.size()},
      {"fixed", Deflate(text, 9, Z_FIXED), text.size()},
      {"stored", Deflate(text, 0), text.size()},
      {"long dynamic", Deflate(big, 6), big.size()},
  };
  for (const Source& s : sources) {
    size_t step = s.stream.size() > 4000 ? 97 : 1;
    for (size_t cut = 0; cut < s.stream.size(); cut += step) {
      Bytes part(s.stream.begin(), s.stream.begin() + cut);
      MemoryResult r = InMemory(part, s.size * 4 + 70000);
      ASSERT_EQ(r.result, 1) << s.name << " cut at " << cut;
      ASSERT_TRUE(r.guardKept);
    }
  }
}

struct HandCase {
  const char* name;
  Bytes stream;
  int result;
  std::string output;  // checked when result is 0
};

Bytes Stored(const std::string& text, uint16_t nlenXor = 0) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(0, 2);
  Bytes out = w.Finish();
  uint16_t len = (uint16_t)text.size(), nlen = (uint16_t)(~len ^ nlenXor);
  out.insert(out.end(), {(uint8_t)len, (uint8_t)(len >> 8), (uint8_t)nlen, (uint8_t)(nlen >> 8)});
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// A fixed block with the given literal/length symbols (and distance codes after lengths).
Bytes FixedBlock(std::initializer_list<std::pair<uint32_t, uint32_t>> symbols) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  for (auto [s, distance] : symbols) {
    w.Fixed(s);
    if (s > 256) w.FixedDistance(distance);
  }
  return w.Finish();
}

// Literal/length code: 'a' 1 bit, end and length 3 two bits each. Distance code: one code
// of length 1 (symbol 5: distances 7 and 8). The zeros between 257 and the distance code
// run on from the literal/length lengths into the distance lengths.
std::vector<int> SmallLiteralLengths(int hlit) {
  std::vector<int> l(hlit, 0);
  l['a'] = 1;
  l[256] = 2;
  l[257] = 2;
  return l;
}

// In DynamicBlock's symbols: -1 - s is distance symbol s (with one extra bit); RawBit
// writes one bit as it is.
const int RawBit = -100;

Bytes DynamicBlock(const Dynamic& header, const std::vector<int>& lit, const std::vector<int>& dist,
                   std::initializer_list<std::pair<int, int>> symbols) {
  BitWriter w;
  header.Write(w, true);
  std::vector<uint32_t> litCodes = CanonicalCodes(lit), distCodes = CanonicalCodes(dist);
  for (auto [s, d] : symbols) {
    if (s >= 0) w.Code(litCodes[s], lit[s]);
    else if (s == RawBit) w.Put(d, 1);
    else w.Code(distCodes[-s - 1], dist[-s - 1]), w.Put(d, 1);  // distance symbol, 1 extra bit
  }
  return w.Finish();
}

std::vector<HandCase> HandCases() {
  std::vector<HandCase> cases;
  cases.push_back({"stored LEN 0", Stored(""), 0, ""});
  cases.push_back({"stored", Stored("plain bytes"), 0, "plain bytes"});
  cases.push_back({"stored, NLEN not the complement", Stored("abc", 0x0100), 1, ""});
  cases.push_back({"block type 3", {0x07}, 2, ""});
  cases.push_back({"empty fixed block", FixedBlock({{256, 0}}), 0, ""});
  cases.push_back({"fixed: literal, 258-byte match at distance 1",
                   FixedBlock({{'z', 0}, {285, 0}, {256, 0}}), 0, std::string(259, 'z')});
  cases.push_back({"fixed: length symbol 286", FixedBlock({{'z', 0}, {286, 0}, {256, 0}}), 1, ""});
  cases.push_back({"fixed: length symbol 287", FixedBlock({{'z', 0}, {287, 0}, {256, 0}}), 1, ""});
  cases.push_back({"fixed: distance code 30", FixedBlock({{'z', 0}, {257, 30}, {256, 0}}), 1, ""});
  cases.push_back({"fixed: distance code 31", FixedBlock({{'z', 0}, {257, 31}, {256, 0}}), 1, ""});

  // Distance symbol 5 alone, as a single code of length 1; HDIST 30, HLIT 286 and 270.
  std::vector<int> dist(30, 0);
  dist[5] = 1;
  auto lengthsOf = [&](int hlit) {
    std::vector<int> all = SmallLiteralLengths(hlit);
    all.insert(all.end(), dist.begin(), dist.end());
    return all;
  };
  const std::initializer_list<std::pair<int, int>> eightAndACopy = {
      {'a', 0}, {'a', 0}, {'a', 0}, {'a', 0}, {'a', 0}, {'a', 0}, {'a', 0}, {'a', 0},
      {257, 0}, {-6, 0}, {256, 0}};
  const std::string eleven(11, 'a');
  for (int hlit : {286, 270}) {
    Dynamic d = {hlit, 30, RunLengths(lengthsOf(hlit)), {}};
    cases.push_back({hlit == 286 ? "dynamic: HLIT 286, HDIST 30, one distance code"
                                 : "dynamic: a zero run across into the distance lengths",
                     DynamicBlock(d, SmallLiteralLengths(hlit), dist, eightAndACopy), 0, eleven});
  }
  {
    // A 16 first repeats length 0; the last run of zeros ends exactly at HLIT + HDIST.
    std::vector<LengthSymbol> seq = {{16, 3}};
    std::vector<int> all = lengthsOf(270);
    std::vector<LengthSymbol> rest = RunLengths(std::vector<int>(all.begin() + 3, all.end()));
    seq.insert(seq.end(), rest.begin(), rest.end());
    EXPECT_EQ(seq.back().symbol, 18);
    cases.push_back({"dynamic: 16 first, run ending exactly at the end",
                     DynamicBlock({270, 30, seq, {}}, SmallLiteralLengths(270), dist, eightAndACopy),
                     0, eleven});
    seq.back().repeat++;
    cases.push_back({"dynamic: a run past HLIT + HDIST",
                     DynamicBlock({270, 30, seq, {}}, SmallLiteralLengths(270), dist, eightAndACopy),
                     1, ""});
  }
  {
    Dynamic d = {270, 30, RunLengths(lengthsOf(270)), {}};
    cases.push_back({"dynamic: the unused distance code",
                     DynamicBlock(d, SmallLiteralLengths(270), dist,
                                  {{'a', 0}, {257, 0}, {RawBit, 1}, {256, 0}}),
                     1, ""});
  }
  auto headerOnly = [](const Dynamic& d) {
    BitWriter w;
    d.Write(w, true);
    for (int i = 0; i < 8; i++) w.Put(0, 8);  // enough bits for whatever is read next
    return w.Finish();
  };
  cases.push_back({"dynamic: HLIT 287", headerOnly({287, 30, {}, {}}), 1, ""});
  cases.push_back({"dynamic: HDIST 31", headerOnly({257, 31, {}, {}}), 1, ""});
  cases.push_back({"dynamic: code length code over-subscribed",
                   headerOnly({257, 1, {}, std::vector<int>(19, 1)}), 2, ""});
  cases.push_back({"dynamic: code length code empty",
                   headerOnly({257, 1, {}, std::vector<int>(19, 0)}), 1, ""});
  {
    std::vector<int> lit = SmallLiteralLengths(258);  // up to symbol 257
    lit['b'] = 1;  // three codes of one bit
    std::vector<int> all = lit;
    all.push_back(1);
    cases.push_back({"dynamic: literal/length lengths over-subscribed",
                     headerOnly({258, 1, RunLengths(all), {}}), 2, ""});
    lit['b'] = 0;
    lit['a'] = 2;  // 2, 2, 2: incomplete
    all = lit;
    all.push_back(1);
    cases.push_back({"dynamic: literal/length lengths incomplete",
                     headerOnly({258, 1, RunLengths(all), {}}), 1, ""});
  }
  return cases;
}

TEST_F(InflateTest, HandMadeStreams) {
  for (const HandCase& c : HandCases()) {
    MemoryResult r = InMemory(c.stream, 1000);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_TRUE(r.guardKept) << c.name;
    if (c.result == 0 && r.result == 0)
      EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + c.output.size()), c.output) << c.name;
    EXPECT_EQ(ctx.inflater.tables, nullptr) << c.name << ": the tables were left allocated";
  }
}

// A raw stream as zlib writes it after a preset dictionary: its matches may reach into the
// dictionary, before the stream's own first byte.
Bytes DeflateAfter(const Bytes& dictionary, const Bytes& data) {
  return Deflate(data, 9, Z_DEFAULT_STRATEGY, &dictionary);
}

// A stored block of n bytes (counting 0, 1, 2, ...), then a fixed block with a match of
// length 3 at distance 32768, the largest there is.
Bytes StoredThenFarthestMatch(uint16_t n) {
  Bytes out = {0x00, (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)~n, (uint8_t)(~n >> 8)};
  for (uint32_t i = 0; i < n; i++) out.push_back((uint8_t)i);
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  w.Fixed(257);
  w.FixedDistance(29);
  w.Put(8191, 13);  // 24577 + 8191
  w.Fixed(256);
  Bytes block = w.Finish();
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// A match may reach back only into bytes of its own stream: what the window holds from
// before (another entry's data) is no part of it. Until the stream has filled the window,
// a distance beyond the bytes decoded so far is bad data; after, every distance is sound.
TEST_F(InflateTest, DistanceBeforeTheStreamsFirstByteIsBadData) {
  Bytes earlier = Mixed(3000, 20), text = earlier;
  Bytes more = Mixed(5000, 21);
  text.insert(text.end(), more.begin(), more.end());
  std::string fullWindow;
  for (uint32_t i = 0; i < WINDOW_SIZE; i++) fullWindow += (char)i;
  const HandCase cases[] = {
      {"match at the first byte", FixedBlock({{257, 0}, {256, 0}}), 1, ""},
      {"distance 3 after two bytes", FixedBlock({{'a', 0}, {'b', 0}, {257, 2}, {256, 0}}), 1, ""},
      {"distance 2 after two bytes: back to the first", FixedBlock({{'a', 0}, {'b', 0}, {257, 1}, {256, 0}}),
       0, "ababa"},
      {"zlib after a preset dictionary", DeflateAfter(earlier, text), 1, ""},
      {"the same text without the dictionary", Deflate(text, 9), 0,
       std::string(text.begin(), text.begin() + 1000)},
      {"distance 32768 one byte short of a full window", StoredThenFarthestMatch(32767), 1, ""},
      {"distance 32768 after a full window", StoredThenFarthestMatch(32768), 0,
       fullWindow + fullWindow.substr(0, 3)},
  };
  for (const HandCase& c : cases) {
    // What an earlier stream left: today's window would give these bytes back.
    for (int i = 0; i < WINDOW_SIZE; i++) ctx.inflater.window[i] = (uint8_t)(i * 7);
    MemoryResult r = InMemory(c.stream, 50000);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_TRUE(r.guardKept) << c.name;
    if (c.result == 0)
      EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + c.output.size()), c.output) << c.name;
  }
}

// A length or distance as its symbol's index among the bases and its extra bits.
std::pair<uint32_t, uint32_t> SymbolOf(uint32_t value, const uint16_t* bases, const uint8_t* extras,
                                       uint32_t symbols) {
  uint32_t s = 0;
  while (s + 1 < symbols && extras[s + 1] <= 13 && bases[s + 1] <= value) s++;
  return {s, value - bases[s]};
}

// Once the window has wrapped, a match's source lies at its end, just ahead of where the
// match is written: every gap between them, every kind of length, and sources that reach
// or cross the window's end, against a byte-by-byte copy.
TEST_F(InflateTest, MatchesWhoseSourceWrapsRoundTheWindow) {
  for (uint32_t start : {100u, 32000u}) {
    Bytes expected;
    std::mt19937 random(start);
    uint16_t n = (uint16_t)(WINDOW_SIZE + start);
    Bytes stream = {0x00, (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)~n, (uint8_t)(~n >> 8)};
    for (uint32_t i = 0; i < n; i++) expected.push_back((uint8_t)random());
    stream.insert(stream.end(), expected.begin(), expected.end());
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    for (uint32_t gap = 0; gap < 10; gap++)
      for (uint32_t length : {3u, 7u, 8u, 9u, 16u, 17u, 40u, 258u}) {
        uint32_t distance = WINDOW_SIZE - gap;
        auto [ls, lextra] = SymbolOf(length, LENGTH_BASE, LENGTH_EXTRA, 29);
        auto [ds, dextra] = SymbolOf(distance, DIST_BASE, DIST_EXTRA, 30);
        w.Fixed(257 + ls);
        w.Put(lextra, LENGTH_EXTRA[ls]);
        w.FixedDistance(ds);
        w.Put(dextra, DIST_EXTRA[ds]);
        for (uint32_t i = 0; i < length; i++)
          expected.push_back(expected[expected.size() - distance]);
        w.Fixed('x');  // and a literal between the matches
        expected.push_back('x');
      }
    for (int i = 0; i < 40; i++) w.Fixed('y'), expected.push_back('y');
    w.Fixed(256);
    Bytes block = w.Finish();
    stream.insert(stream.end(), block.begin(), block.end());
    ExpectRoundTrip(expected, stream, "window wrapped at " + std::to_string(start));
  }
}

// After an error the bytes decoded since the last window flush are not delivered.
TEST_F(InflateTest, AnErrorKeepsTheUnflushedWindow) {
  Bytes stream = {0x00};  // stored, not last
  uint16_t len = 40000, nlen = (uint16_t)~len;
  stream.insert(stream.end(), {(uint8_t)len, (uint8_t)(len >> 8), (uint8_t)nlen, (uint8_t)(nlen >> 8)});
  stream.insert(stream.end(), len, 'q');
  stream.push_back(0x07);  // last block, type 3
  Bytes destination(50000, 0);
  ASSERT_EQ(InflateToMemory(stream.data(), (uint32_t)stream.size(), destination.data(), 50000), 2);
  EXPECT_EQ(destination[WINDOW_SIZE - 1], 'q');
  EXPECT_EQ(destination[WINDOW_SIZE], 0);
}

// File mode: the entry's data comes in 2048-byte blocks from the archive, decoded output
// goes out through the staging buffer with CRC and write.
class InflateFileTest : public InflateTest {
 protected:
  void SetUp() override {
    InflateTest::SetUp();
    char dir[] = "/tmp/brivel_inflate_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
  }
  void TearDown() override {
    if (ctx.archive > 0) OsClose(ctx.archive);
    if (ctx.output > 0) OsClose(ctx.output);
    ctx.archive = ctx.output = 0;
    unlink((folder + "/in").c_str());
    unlink((folder + "/out").c_str());
    rmdir(folder.c_str());
    InflateTest::TearDown();
  }
  // Inflates an entry of entrySize bytes of stream; returns the result and the file.
  int Run(const Bytes& stream, uint32_t entrySize, Bytes* written) {
    FILE* f = fopen((folder + "/in").c_str(), "wb");
    fwrite(stream.data(), 1, stream.size(), f);
    fputs("NEXT RECORD", f);
    fclose(f);
    ctx.archive = OsOpenRead((folder + "/in").c_str(), OS_SHARE_DENY_WRITE);
    ctx.output = OsCreate((folder + "/out").c_str());
    ctx.entry.compressedSize = entrySize;
    ctx.stagingCount = 0;
    ctx.outCursor = ctx.staging;
    ctx.CrcValue = 0xFFFFFFFFu;
    int result = InflateEntry();
    // The last, partial block, as entry extraction writes it.
    CrcFeed(ctx.staging, (uint32_t)ctx.stagingCount);
    OsWrite(ctx.output, ctx.staging, (uint32_t)ctx.stagingCount);
    OsClose(ctx.output);
    ctx.output = 0;
    f = fopen((folder + "/out").c_str(), "rb");
    written->clear();
    int c;
    while ((c = fgetc(f)) != EOF) written->push_back((uint8_t)c);
    fclose(f);
    return result;
  }
  std::string folder;
};

TEST_F(InflateFileTest, EntryDataThroughTheArchive) {
  Bytes data = Mixed(150000, 8);
  Bytes stream = Deflate(data, 6);
  Bytes written;
  ASSERT_EQ(Run(stream, (uint32_t)stream.size(), &written), 0);
  EXPECT_TRUE(written == data);
  EXPECT_EQ(~ctx.CrcValue, (uint32_t)crc32(0, data.data(), (uInt)data.size()));
  EXPECT_EQ(ctx.entry.compressedSize, 0u);
  // Only the entry's data was read: the next record follows.
  char next[5] = {0};
  EXPECT_EQ(OsRead(ctx.archive, next, 4), 4);
  EXPECT_STREQ(next, "NEXT");
}

// A write error unwinds through the inflater in the middle of a block; the stream's tables
// are released (by the run's unwind, or at the latest when the next stream starts).
TEST_F(InflateFileTest, AnUnwindLeavesNoTablesBehind) {
  char* ownMessage = ctx.messageText ? nullptr : (ctx.messageText = (char*)OsAlloc(MESSAGE_SIZE));
  ASSERT_EQ(Guarded([] { UnpackResources(); }), 0);
  // More than one output run, so that the failed write comes before the stream's end.
  Bytes data = Mixed(OUTPUT_RUN + 100000, 10), written;
  Bytes stream = Deflate(data, 6);
  OsFailWritesAfter(5000);
  EXPECT_EQ(Guarded([&] { Run(stream, (uint32_t)stream.size(), &written); }), 2);
  OsResetTestHooks();
  EXPECT_NE(ctx.inflater.tables, nullptr) << "the stream's tables are known after the unwind";
  ReleaseInflateTables(ctx.inflater);
  EXPECT_EQ(ctx.inflater.tables, nullptr);
  ReleaseInflateTables(ctx.inflater);  // twice is harmless
  ExpectRoundTrip(data, stream, "the next stream after an unwind");
  FreeResources();
  if (ownMessage) OsFree(ownMessage), ctx.messageText = nullptr;
}

// In file mode too: the entry stops at the match and nothing of it is written.
TEST_F(InflateFileTest, DistanceBeforeTheStreamsFirstByteWritesNothing) {
  Bytes earlier = Mixed(3000, 20), text = earlier, written;
  Bytes more = Mixed(60000, 22);
  text.insert(text.end(), more.begin(), more.end());
  // The window ends with the dictionary, as an earlier entry of exactly 32768 bytes would
  // leave it: the stream would decode to its text.
  std::copy(earlier.begin(), earlier.end(), ctx.inflater.window + WINDOW_SIZE - earlier.size());
  Bytes stream = DeflateAfter(earlier, text);
  EXPECT_EQ(Run(stream, (uint32_t)stream.size(), &written), 1);
  EXPECT_TRUE(written.empty()) << written.size() << " bytes written";
}

TEST_F(InflateFileTest, CutEntryEndsWithBadDataAndReadsNoFurther) {
  Bytes data = Mixed(150000, 9);
  Bytes stream = Deflate(data, 6);
  Bytes written;
  uint32_t cut = (uint32_t)stream.size() - 2;
  EXPECT_EQ(Run(stream, cut, &written), 1);
  EXPECT_LE(written.size(), data.size());
  EXPECT_EQ(OsSeek(ctx.archive, 0, OS_SEEK_CUR), (int32_t)cut);
}

}  // namespace
