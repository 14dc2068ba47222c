// The message catalogue and the dialog templates, unpacked from the stub's own data.
#pragma once
#include <stdint.h>
#include "resources/message_ids.h"

// Inflates the texts and the main dialog template into one block that lives until
// FreeResources, and converts the texts from OEM to ANSI. Needs the CRC table and the
// extraction buffers; any failure ends in HeaderCorrupt.
void UnpackResources();
// Message n (a MessageId), or for MAIN_TEMPLATE_ENTRY the main dialog template. Valid after UnpackResources.
const char* GetMessageText(int n);
// Inflates the password dialog template into destination (a zero-filled 600-byte buffer).
// A failure ends in HeaderCorrupt.
void UnpackPasswordTemplate(uint8_t* destination);
// Releases the unpacked pack (shutdown).
void FreeResources();
