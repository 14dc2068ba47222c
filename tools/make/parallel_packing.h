// A folder source's files compressed on several threads, handed on in archive order.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "file_packing.h"

struct PackingTask {
  std::string path;
  uint64_t listedSize;
  bool isFile;  // a folder has nothing to pack: it is handed on with empty data
  bool later;   // too large to hold: handed on unpacked, take packs it into the file itself
};

// Takes the result of tasks[index]; false with error ends the packing.
typedef bool (*TakePacked)(void *context, size_t index, PackedFile &packed, std::string &error);

// The threads that compress: $BRIVEL_MAKE_THREADS when set (1 to 64), else one per processor.
// The files come out the same whatever the number.
bool ChoosePackingThreads(int &threads, std::string &error);

// Packs every task at level on threads threads and hands the results to take in the order
// of tasks, each right when it and all before it are done. Work runs ahead of take by a
// bounded number of entries and bytes, so memory does not grow with the folder. A file that
// cannot be packed stops it with its reason, the first in order; so does take.
bool PackInOrder(const std::vector<PackingTask> &tasks, int level, int threads, TakePacked take, void *context,
                 std::string &error);
