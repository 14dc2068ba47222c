// The texts behind the message ids: the front end unpacks its catalogue and hands it over,
// and everyone below and above reads message n through GetMessageText.
#pragma once
#include <stdint.h>
#include "messages/message_ids.h"

// Message n (a MessageId), or for MAIN_TEMPLATE_ENTRY the main dialog template. texts
// holds the texts back to back, offsets[n] where message n starts; null before the front
// end has handed a catalogue over and after it took it back.
void UseMessageTexts(const char* texts, const uint16_t* offsets);
const char* GetMessageText(int n);
