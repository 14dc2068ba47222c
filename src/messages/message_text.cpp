// The catalogue the front end handed over.
#include "messages/message_text.h"

static const char* messageTexts;
static const uint16_t* messageOffsets;

void UseMessageTexts(const char* texts, const uint16_t* offsets) {
  messageTexts = texts;
  messageOffsets = offsets;
}

const char* GetMessageText(int n) {
  return messageTexts + messageOffsets[n];
}
