// Unpacking the resource pack: the texts and the main dialog template into one block that
// lives until shutdown, the password template each time its dialog is shown.
#include "resources/messages.h"
#include "platform/os.h"
#include "resources/pack_data.h"
#include "unzip/abort.h"
#include "unzip/io.h"

static uint8_t* unpackedPack;

void UnpackResources() {
  FreeResources();
  uint8_t* block = (uint8_t*)OsAlloc(PACK_ROOM);
  if (!block) HeaderCorrupt();
  // The inflater never writes past the room: a pack that would not fit is bad data.
  if (InflateToMemory(ResourcePack, ResourcePackLength, block, PACK_ROOM) != 0) {
    OsFree(block);
    HeaderCorrupt();
  }
  unpackedPack = block;
  UseMessageTexts((const char*)block, ResourceOffsets);
}

void UnpackPasswordTemplate(uint8_t* destination) {
  if (InflateToMemory(PasswordTemplate, PasswordTemplateLength, destination,
                      PASSWORD_TEMPLATE_ROOM) != 0)
    HeaderCorrupt();
}

void FreeResources() {
  UseMessageTexts(0, 0);
  if (unpackedPack) OsFree(unpackedPack);
  unpackedPack = nullptr;
}
