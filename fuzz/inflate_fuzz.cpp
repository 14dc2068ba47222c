// Drives the inflater in memory mode with arbitrary input. It must end (0, 1 or 2), never
// write past its destination, and agree with zlib on every stream zlib decodes completely.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "unzip/crc.h"
#include "platform/os.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "unzip/io.h"

enum { ROOM = 256 * 1024, GUARD = 64 };

static uint8_t* destination;
static uint8_t* reference;

static void SetUp() {
  BuildCrcTable();
  ctx.inflater.window = (uint8_t*)OsAlloc(WINDOW_BLOCK);
  ctx.staging = (uint8_t*)OsAlloc(BLOCK_SIZE);
  ctx.inBuffer = (uint8_t*)OsAlloc(BLOCK_SIZE);
  destination = (uint8_t*)malloc(ROOM + GUARD);
  reference = (uint8_t*)malloc(ROOM);
}

// zlib's output for the stream: its length, or -1 unless it decodes completely in ROOM.
static long ZlibInflate(const uint8_t* data, size_t size) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return -1;
  z.next_in = (Bytef*)data;
  z.avail_in = (uInt)size;
  z.next_out = reference;
  z.avail_out = ROOM;
  int status = inflate(&z, Z_FINISH);
  long produced = (long)z.total_out;
  inflateEnd(&z);
  return status == Z_STREAM_END ? produced : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUp(), true);
  (void)ready;
  memset(destination, 0xA5, ROOM + GUARD);
  if (ARM_ABORT_POINT()) abort();  // nothing in memory mode may unwind
  int result = InflateToMemory(data, (uint32_t)size, destination, ROOM);
  if (result < 0 || result > 2) abort();
  for (int i = 0; i < GUARD; i++)
    if (destination[ROOM + i] != 0xA5) abort();
  if (ctx.outCursor < destination || ctx.outCursor > destination + ROOM) abort();

  long expected = ZlibInflate(data, size);
  if (expected >= 0) {
    if (result != 0) abort();
    if (ctx.outCursor - destination != expected) abort();
    if (memcmp(destination, reference, (size_t)expected) != 0) abort();
  }
  return 0;
}
