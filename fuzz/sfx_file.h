// What the archive fuzz targets share: the front of a self-extractor file that start-up
// accepts, reading the input's fields, and the fuzzer's own folder, which nothing but
// the unzip folder may change.
#pragma once
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stub/sfx_header.h"

namespace fuzz {

inline void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i));
}

// DOS and PE headers with only the fields the start-up checks read, then the SfxHeader.
// The options block (if any) and the archive follow it.
enum : uint32_t { PREFIX_SIZE = 64 + 248 + 60 };

inline std::string Prefix(uint32_t crc, uint32_t covered, uint32_t optionsOffset, uint32_t flags) {
  std::string file(64, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  file[0x3C] = 64;
  std::string pe(248, '\0');
  pe[40] = 0x34;
  pe[41] = 0x12;
  file += pe;
  file += std::string("KVT\x01sfx\x02", 8);
  Put32(file, crc);
  Put32(file, covered);        // coveredLength
  Put32(file, optionsOffset);  // 0: no options block
  Put32(file, 0);              // endRecordOffset: not checked
  Put32(file, 1 << 20);        // totalSize
  Put32(file, flags);
  file += std::string(10, '\0');
  file += "\xFF\xFF";  // completeWord
  Put32(file, 8);
  file += std::string(6, '\0');
  file += std::string("\x34\x12\0\0\0\0", 6);  // entryPoint, reserved
  return file;
}

// The input, read front to back; a field past its end reads as zeros.
struct Input {
  const uint8_t* data;
  size_t size;
};

inline uint32_t Take(Input& in, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && in.size; i++, in.data++, in.size--) v |= (uint32_t)in.data[0] << (8 * i);
  return v;
}

// Up to count bytes of the input as a string.
inline std::string TakeBytes(Input& in, size_t count) {
  count = std::min(count, in.size);
  std::string s((const char*)in.data, count);
  in.data += count;
  in.size -= count;
  return s;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) abort();
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

inline int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

inline void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh folder for the fuzzer, removed when it exits. Every run makes and removes files
// and folders: in memory (/dev/shm) where there is such a file system, that costs little.
inline std::string MakeRoot(const char* name) {
  static std::string root;
  struct stat info;
  const char* base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/brivel_" + name + "_XXXXXX";
  if (!mkdtemp(&pattern[0])) abort();
  root = pattern;
  atexit([] { RemoveTree(root); });
  return root;
}

// Every path below root outside its "out" folder, files with their size and time, sorted:
// a run may change none of them.
inline std::vector<std::string> Outside(const std::string& root) {
  static std::vector<std::string>* found;
  static std::string skip;
  std::vector<std::string> paths;
  found = &paths;
  skip = root + "/out";
  nftw(root.c_str(), [](const char* path, const struct stat* info, int, struct FTW*) {
    if (strncmp(path, skip.c_str(), skip.size()) != 0 || (path[skip.size()] && path[skip.size()] != '/'))
      found->push_back(S_ISDIR(info->st_mode) ? std::string(path)
                                              : std::string(path) + " " + std::to_string(info->st_size) + " " +
                                                    std::to_string(info->st_mtim.tv_sec) + "." +
                                                    std::to_string(info->st_mtim.tv_nsec));
    return 0;
  }, 16, FTW_PHYS);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace fuzz
