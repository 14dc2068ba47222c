// Extraction I/O: the buffered input and output below the archive walk, the read-error
// report and the status text. Memory mode runs the inflater from memory into memory.
#pragma once
#include <stdint.h>
#include "unzip/archive_input.h"
#include "unzip/context.h"

// Input side. The inflater's input: the entry's next block of compressed data, decrypted,
// in inBuffer (*block points at it); its count, 0 at the end of the entry's data.
uint32_t NextEntryBlock(const uint8_t** block);
// Reads the next at most max bytes of the entry's data into buffer, decrypted, changing
// disks where a set's disk ends; returns the count, 0 at the end of the entry's data.
int32_t ReadEntryData(uint8_t* buffer, uint32_t max);
// Reads exactly length bytes of a record name from the archive into buffer (size bytes)
// and terminates it. A short read is READ_NAME; a name that cannot fit is message 50.
void ReadEntryName(uint32_t length, char* buffer, uint32_t size);

// Output side. Empties the staging buffer through WriteOutput; in memory mode it only
// starts the count again.
void FlushOutput();
// Writes count bytes of output with their CRC in one write (in test mode nothing is
// written). Each whole STAGING_LIMIT block among them counts towards the progress and is
// followed by a cancel poll, as if it were written alone: a cancel keeps the blocks up to
// the one polled after. A last part short of a block (an entry's end) is not counted; its
// poll comes after the write. A short write is message 35.
void WriteOutput(const uint8_t* data, uint32_t count);
// The inflater's output: count decoded bytes gathered into the staging buffer, which goes
// out through FlushOutput whenever full (a full window straight from the window). In
// memory mode 1 when the destination has no room for them: nothing is written past it.
int TakeInflated(const uint8_t* data, uint32_t count);
// Inflates the current entry's data through the two above: Inflate's result (a stream that
// needs more memory than there is stops the run).
int InflateEntry();

// The progress position for done bytes of total; a total of 0 counts as finished (100).
unsigned ProgressPercent(uint64_t done, uint64_t total);

// "Unzipping <base name of currentFile>" into buffer (size bytes; the text may be cut).
void FormatUnzipStatus(char* buffer, uint32_t size);
// Formats the status and shows it while the Meter is hidden.
void ShowUnzipStatus();

// Memory mode: inflates a complete raw DEFLATE stream of length bytes into destination,
// which has room bytes; nothing is written past them. Returns Inflate's result (a stream
// that would overrun the destination ends with 1).
int InflateToMemory(const uint8_t* data, uint32_t length, uint8_t* destination, uint32_t room);
