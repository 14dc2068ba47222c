// The DEFLATE decoder (RFC 1951), a library of its own: it knows no file, archive or
// window on the screen. Everything it keeps is in one InflateState; its input comes in
// blocks and its output leaves its window through two calls that its user supplies.
#pragma once
#include <stdint.h>

enum {
  INFLATE_WINDOW = 32768,  // the sliding window, which is also the output buffer
  // Decoding results: done, bad data (or the input exhausted), a bad block type or an
  // over-subscribed code, no memory for the decoding tables.
  INFLATE_DONE = 0,
  INFLATE_BAD_DATA = 1,
  INFLATE_BAD_BLOCK = 2,
  INFLATE_NO_MEMORY = 3,
};

// Gives the next block of input: points *block at it and returns its length; 0 when the
// input has ended. A block stays readable until the next call.
typedef uint32_t (*InflateInput)(const uint8_t** block);
// Takes count decoded bytes from the window; 1 when there is no room for them, which
// stops the stream with INFLATE_BAD_DATA.
typedef int (*InflateOutput)(const uint8_t* data, uint32_t count);

typedef uint32_t HuffEntry;  // a table slot (inflate/huffman.h)

struct InflateState {
  // Set by the user before Inflate.
  uint8_t* window;        // INFLATE_WINDOW bytes
  const uint8_t* next;    // input already at hand, before the first InflateInput call;
  uint32_t avail;         // after the stream: the input it left unread
  InflateInput input;     // null: there is no more than next..avail
  InflateOutput output;
  // The decoder's own.
  uint32_t windowPos;
  int windowFilled;       // the stream has filled the window once: every distance reaches it
  uint32_t phantomBits;   // bits fetched past the end of the input
  int inputOverrun;       // more of them than the look-ahead allows
  uint32_t bitCount;      // bits held when the stream ended
  uint8_t lastByte;       // given again once the input is exhausted
  HuffEntry* tables;      // the memory of the decoding tables: allocated at the stream's
                          // first coded block and kept to its end, or to ReleaseInflateTables
                          // when an unwind of the user's left the stream unfinished
};

// Decodes one complete stream: an INFLATE_ result. The user's calls may unwind out of it;
// the stream's tables are then left for ReleaseInflateTables.
int Inflate(InflateState& s);
// After a stream that Inflate decoded completely: the whole bytes of input it fetched but
// did not need. Bytes after the stream's end, which a check of the entry counts as damage.
uint32_t UnusedInputBytes(const InflateState& s);
// Releases the decoding tables an unfinished stream left; Inflate also does it when it
// starts. Calling it twice is harmless.
void ReleaseInflateTables(InflateState& s);
