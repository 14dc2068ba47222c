// Extraction I/O: the buffered input and output below the archive walk, the read-error
// report and the status text. Memory mode runs the inflater from memory into memory.
#pragma once
#include <stdint.h>
#include "unzip/context.h"

// Input side. Stores the next byte of the entry's compressed data in *slot and returns 8,
// or returns 0 (slot unchanged) when the data is exhausted.
int FetchByte(uint16_t* slot);
// Loads the next input block; returns the count loaded, 0 at the end of the entry's data.
int32_t RefillInput();
// Reads exactly length bytes of a record name from the archive into buffer (size bytes)
// and terminates it. A short read is ReadError 1; a name that cannot fit is message 50.
void ReadEntryName(uint32_t length, char* buffer, uint32_t size);

// Output side. Empties the full staging buffer: CRC, write, progress, cancel poll.
void FlushOutput();
// Writes the staging buffer's stagingCount bytes to output; in test mode nothing is
// written and the whole count is returned.
int32_t WriteStaging();
// Judges the result of one write of stagingCount bytes, then polls for cancellation.
void CheckWrite(int32_t result);

// The progress position for done bytes of total; a total of 0 counts as finished (100).
unsigned ProgressPercent(uint32_t done, uint32_t total);

// Reports a failed or short archive read with its code; never returns.
[[noreturn]] void ReadError(int code);
// Message n formatted with one text into messageText, shown as an error; the run unwinds.
[[noreturn]] void FatalMessage(int n, const char* argument);
// "Unzipping <base name of currentFile>" into buffer (size bytes; the text may be cut).
void FormatUnzipStatus(char* buffer, uint32_t size);
// Formats the status and shows it while the Meter is hidden.
void ShowUnzipStatus();

// Memory mode: inflates a complete raw DEFLATE stream of length bytes into destination,
// which has room bytes; nothing is written past them. Returns Inflate's result (a stream
// that would overrun the destination ends with 1).
int InflateToMemory(const uint8_t* data, uint32_t length, uint8_t* destination, uint32_t room);
