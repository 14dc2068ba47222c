// The compressed resources, generated at build time by brivel-packer (resource_pack.cpp
// in the build folder) from catalogue.inc and dialogs.inc.
#pragma once
#include <stdint.h>
#include "messages/message_ids.h"

enum {
  PACK_ROOM = 5617,  // the unpacked pack's block, which the inflater never writes past
  PASSWORD_TEMPLATE_ROOM = 600,
};

// Entry n (0 to 51): offset of message n in the unpacked pack; entry 52: offset of the
// main dialog template, which is also the length of the text part. All lie within the
// unpacked pack's block, so 16 bits hold them.
extern const uint16_t ResourceOffsets[MESSAGE_COUNT + 1];
extern const uint8_t ResourcePack[];
extern const uint32_t ResourcePackLength;
extern const uint32_t ResourcePackUnpackedLength;
extern const uint8_t PasswordTemplate[];
extern const uint32_t PasswordTemplateLength;
extern const uint32_t PasswordTemplateUnpackedLength;
