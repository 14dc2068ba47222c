/*
 * Packs one file in one of two ways. PackFile reads the whole file and compresses it with
 * libdeflate in one call, reusing the FilePacker's compressor and buffers from file to file.
 * PackFileInto streams the file through zlib straight into the sink, and falls back to storing it
 * when deflate does not shrink it. Both ways compute the CRC over the original content and record
 * its size.
 */
#include "file_packing.h"

#include <errno.h>
#include <libdeflate.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "platform.h"

namespace {

const size_t READ_BLOCK = size_t(1) << 20;
const size_t OUTPUT_STEP = size_t(256) << 10;
const uint64_t ZIP_SIZE_LIMIT = 0xFFFFFFFF;  // 0xFFFFFFFF itself would mark a ZIP64 value
const size_t KEPT_CAPACITY = size_t(8) << 20;

bool ReadFailed(const std::string &path, int reason, PackedFile &packed) {
  packed.error = "cannot read " + path + ": " + ErrorText(reason);
  return false;
}

bool TooLarge(const std::string &path, PackedFile &packed) {
  packed.error = path + " is 4 GiB or larger: a file of that size is packed, but not encrypted";
  return false;
}

// The whole content, read into a buffer of the listed size (more if the file grew since).
bool ReadContent(const std::string &path, uint64_t listedSize, Bytes &content, PackedFile &packed) {
  FILE *f = OpenForReading(path);
  if (!f) return ReadFailed(path, errno, packed);
  content.clear();
  // One byte beyond the listed size shows the end in a single short read. For example, with
  // listedSize 100, 101 bytes are asked for and fread returns 100. A file that has grown is then
  // read on in 1 MiB steps.
  size_t expected = size_t(std::min(listedSize, ZIP_SIZE_LIMIT - 1) + 1);  // one more byte shows the end
  for (;;) {
    size_t used = content.size();
    // Content reaching 0xFFFFFFFF bytes ends the read, because that size cannot be written without
    // ZIP64.
    if (used >= ZIP_SIZE_LIMIT) {
      fclose(f);
      return TooLarge(path, packed);
    }
    size_t room = used < expected ? expected - used : READ_BLOCK;
    content.resize(used + room);
    size_t n = fread(content.data() + used, 1, room, f);
    content.resize(used + n);
    if (n < room) break;
  }
  bool failed = ferror(f) != 0;
  int reason = errno;
  fclose(f);
  return failed ? ReadFailed(path, reason, packed) : true;
}

void Keep(Bytes &buffer) {
  buffer.clear();
  // A buffer grown past 8 MiB is released, so a thread does not keep a large file's memory for the
  // files after it.
  if (buffer.capacity() > KEPT_CAPACITY) Bytes().swap(buffer);
}

// The first size bytes of from become the packed data: copied into the packed file's own
// buffer, or, from a buffer too large to keep, handed over whole.
void Hand(Bytes &from, size_t size, PackedFile &packed) {
  // A large buffer is swapped in rather than copied. Its former contents, packed.data's old
  // buffer, are then cleared by Keep.
  if (from.capacity() > KEPT_CAPACITY) {
    from.resize(size);
    packed.data.swap(from);
  } else {
    packed.data.assign(from.begin(), from.begin() + ptrdiff_t(size));
  }
}

// libdeflate compresses the whole file in one call.
void PackWhole(FilePacker &packer, const std::string &path, uint64_t listedSize, PackedFile &packed) {
  Bytes &content = packer.content, &out = packer.output;
  if (ReadContent(path, listedSize, content, packed)) {
    size_t n = 0;
    // At level 0, or for an empty file, n stays 0 and the content is stored.
    if (packer.level > 0 && !content.empty()) {
      if (!packer.compressor) packer.compressor = libdeflate_alloc_compressor(packer.level);
      if (packer.compressor) {
        out.resize(libdeflate_deflate_compress_bound(packer.compressor, content.size()));
        // The output is sized to libdeflate's compress bound for this input.
        n = libdeflate_deflate_compress(packer.compressor, content.data(), content.size(), out.data(), out.size());
      } else {
        packed.error = "cannot compress " + path + ": " + ErrorText(ENOMEM);
      }
    }
    if (packed.error.empty()) {
      packed.size = content.size();
      packed.crc = uint32_t(crc32(0, content.data(), uInt(content.size())));
      // The data is deflated only when strictly smaller than the content; an equal or larger
      // result is stored.
      packed.deflated = n > 0 && n < content.size();
      if (packed.deflated)
        Hand(out, n, packed);
      else
        Hand(content, content.size(), packed);
    }
  }
  // Both buffers are trimmed even when reading failed.
  Keep(content);
  Keep(out);
}

// Copies the file into the sink as it stands: the stored entry's data.
bool StoreInto(const std::string &path, ArchiveSink &sink, Bytes &block, PackedFile &packed) {
  FILE *f = OpenForReading(path);
  if (!f) return ReadFailed(path, errno, packed);
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  uint64_t size = 0;
  size_t n;
  // A sink failure ends the loop; that failure is left for SinkFailed to report.
  while ((n = fread(block.data(), 1, block.size(), f)) > 0 && !sink.failure) {
    crc = uint32_t(crc32(crc, block.data(), uInt(n)));
    size += n;
    SinkWrite(sink, block.data(), n);
  }
  bool failed = ferror(f) != 0;
  int reason = errno;
  fclose(f);
  if (failed) return ReadFailed(path, reason, packed);
  packed.size = size;
  packed.crc = crc;
  packed.deflated = false;
  return true;
}

// zlib's streaming deflate, block by block, straight into the sink. Once the output
// reaches the file's size the file is stored instead: the output is cut off and the file
// read again.
bool DeflateInto(int level, const std::string &path, uint64_t listedSize, ArchiveSink &sink, Bytes &block, Bytes &out,
                 PackedFile &packed) {
  FILE *f = OpenForReading(path);
  if (!f) return ReadFailed(path, errno, packed);
  z_stream s;
  memset(&s, 0, sizeof s);
  // Window bits of -15 give raw deflate with no zlib header, as ZIP entries hold. The level is
  // capped at 9, zlib's highest.
  if (deflateInit2(&s, std::min(level, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fclose(f);
    packed.error = "cannot compress " + path + ": " + ErrorText(ENOMEM);
    return false;
  }
  uint64_t start = sink.position, size = 0;
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  bool ok = true, store = false;
  int result = Z_OK;
  while (ok && !store && !sink.failure) {
    size_t n = fread(block.data(), 1, block.size(), f);
    // A short read means either end of file or an error; ferror tells them apart.
    bool last = n < block.size();
    if (last && ferror(f)) {
      ok = ReadFailed(path, errno, packed);
      break;
    }
    size += n;
    crc = uint32_t(crc32(crc, block.data(), uInt(n)));
    s.next_in = block.data();
    s.avail_in = uInt(n);
    do {
      s.next_out = out.data();
      s.avail_out = uInt(out.size());
      result = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
      SinkWrite(sink, out.data(), out.size() - s.avail_out);
    } while (last ? result == Z_OK : s.avail_out == 0);
    // The file is stored once the output reaches the larger of the listed size and the bytes read
    // so far. For example, a file listed at 100 MiB that has produced 100 MiB of output is stored.
    store = sink.position - start >= std::max(listedSize, size);
    if (last) break;
  }
  deflateEnd(&s);
  fclose(f);
  if (!ok) return false;
  if (store || result != Z_STREAM_END) {
    // The deflated bytes are cut off, and the file is read again from its start as stored data.
    SinkCut(sink, start);
    return StoreInto(path, sink, block, packed);
  }
  packed.size = size;
  packed.crc = crc;
  packed.deflated = true;
  return true;
}

}  // namespace

void StartPacker(FilePacker &packer, int level) {
  packer.level = level;
  packer.compressor = nullptr;
}

void EndPacker(FilePacker &packer) {
  libdeflate_free_compressor(packer.compressor);
  packer.compressor = nullptr;
  Bytes().swap(packer.content);
  Bytes().swap(packer.output);
}

void PackFile(FilePacker &packer, const std::string &path, uint64_t listedSize, PackedFile &packed) {
  packed.error.clear();
  packed.deflated = false;
  PackWhole(packer, path, listedSize, packed);
}

bool PackFileInto(int level, const std::string &path, uint64_t listedSize, ArchiveSink &sink, PackedFile &packed) {
  packed.error.clear();
  // Each call has its own 1 MiB read block and 256 KiB output buffer, independent of any
  // FilePacker.
  Bytes block(READ_BLOCK), out(OUTPUT_STEP);
  return level > 0 ? DeflateInto(level, path, listedSize, sink, block, out, packed)
                   : StoreInto(path, sink, block, packed);
}
