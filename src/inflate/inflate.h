// The DEFLATE decoder. Reads through FetchByte, writes through the window and FlushWindow.
#pragma once
#include <stdint.h>

// Decodes one complete stream: 0 done, 1 bad data (or input exhausted), 2 bad block type
// or over-subscribed code.
int Inflate();
// After a stream that Inflate decoded completely: the whole bytes of input it fetched but
// did not need. Bytes after the stream's end, which a check of the entry counts as damage.
uint32_t UnusedInputBytes();
// Releases the decoding tables of a block that an unwind (read or write error, cancel)
// interrupted. Inflate also does it itself when it starts; calling it twice is harmless.
void ReleaseBlockTables();
