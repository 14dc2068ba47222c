// What start-up gives the engine, made once for the whole test program: the CRC table,
// the signatures, the fixed blocks and the unpacked texts. And a way to run one step
// under an abort point, as the run and start-up do.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include "unzip/crc.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "stub/startup.h"
#include "unzip/context.h"

// Runs step; returns the code it unwound with, or 0 when it returned normally.
inline int Guarded(const std::function<void()>& step) {
  if (int code = ARM_ABORT_POINT()) return code;
  step();
  return 0;
}

inline void PrepareEngine() {
  BuildCrcTable();
  AssembleSignatures();
  if (!ctx.inflater.window) ctx.inflater.window = (uint8_t*)OsAlloc(WINDOW_BLOCK);
  if (!ctx.staging) ctx.staging = (uint8_t*)OsAlloc(BLOCK_SIZE);
  if (!ctx.inBuffer) ctx.inBuffer = (uint8_t*)OsAlloc(BLOCK_SIZE);
  if (!titleText) ASSERT_TRUE(AllocateTextBlocks());
  ASSERT_EQ(Guarded([] { UnpackResources(); }), 0);
  // Parts driven here directly write for an entry that states no size they could pass.
  ctx.entry.uncompressedSize = 0xFFFFFFFF;
  ctx.entryBytes = 0;
}
