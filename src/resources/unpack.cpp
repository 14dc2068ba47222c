// Unpacking the resource pack: the texts and the main dialog template into one block that
// lives until shutdown, the password template each time its dialog is shown.
#include "resources/messages.h"
#include "platform/os.h"
#include "resources/pack_data.h"
#include "stub/abort.h"
#include "unzip/io.h"

static uint8_t* unpackedPack;

void UnpackResources() {
  FreeResources();
  uint8_t* block = (uint8_t*)OsAlloc(PACK_BLOCK);
  if (!block) HeaderCorrupt();
  // The guard bytes behind the room: a pack that ran over it is refused.
  block[PACK_ROOM] = 0xDE;
  block[PACK_ROOM + 1] = 0xAD;
  // The inflater stops at the room and reports an overrun as bad data, so its result is
  // checked as well as the guard bytes.
  int result = InflateToMemory(ResourcePack, ResourcePackLength, block, PACK_ROOM);
  if (result != 0 || block[PACK_ROOM] != 0xDE || block[PACK_ROOM + 1] != 0xAD) {
    OsFree(block);
    HeaderCorrupt();
  }
  // Only the texts change character set; the template behind them is binary.
  OsOemToAnsi((char*)block, ResourceOffsets[MAIN_TEMPLATE_ENTRY]);
  unpackedPack = block;
}

const char* GetMessageText(int n) {
  return (const char*)unpackedPack + ResourceOffsets[n];
}

void UnpackPasswordTemplate(uint8_t* destination) {
  if (InflateToMemory(PasswordTemplate, PasswordTemplateLength, destination,
                      PASSWORD_TEMPLATE_ROOM) != 0)
    HeaderCorrupt();
}

void FreeResources() {
  if (unpackedPack) OsFree(unpackedPack);
  unpackedPack = nullptr;
}
