// The output file's life: made new under a temporary name, dated, then placed or removed.
#pragma once

// Takes the zone of the downloaded file at path (its Zone.Identifier), which each file
// written afterwards is given, when carry is set and it is one; else none.
void TakeZone(const char* path, int carry);
// Creates output under a temporary name beside the target in entryName (message 28 when
// it cannot be created, message 50 when that path would not fit).
void CreateOutputFile();
// Sets output's times from the entry's DOS date and time, each field clamped.
void SetEntryTime();
// Gives the closed, checked output file the target's name, replacing a file there
// (message 28 when it cannot).
void PlaceOutputFile();
// Closes output and removes its temporary file: the unwind of a run that stopped inside
// an entry.
void DiscardOutput();
