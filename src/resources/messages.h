// The message catalogue and the dialog templates, unpacked from the stub's own data.
#pragma once
#include <stdint.h>
#include "messages/message_text.h"

// Inflates the texts and the main dialog template into one block that lives until
// FreeResources and hands it to GetMessageText. Needs the CRC table and the extraction
// buffers; any failure ends in HeaderCorrupt.
void UnpackResources();
// Inflates the password dialog template into destination (a zero-filled 600-byte buffer).
// A failure ends in HeaderCorrupt.
void UnpackPasswordTemplate(uint8_t* destination);
// Releases the unpacked pack (shutdown).
void FreeResources();
