// Entry extraction to disk: the overwrite decision, and the entry's data copied or
// inflated into a dated, CRC-checked file.
#pragma once
#include "unzip/output_file.h"
#include "unzip/target_path.h"

// 1 to extract, 0 to skip; Cancel at the question unwinds the run with code 1.
int ConfirmOverwrite();
// Extracts the current entry's remaining compressed data into a new file, dates it,
// closes it and compares its CRC (message 30 on a mismatch) and its size (message 19);
// only then does the file take the target's name, replacing a file there (message 28
// when it cannot).
void ExtractEntryData();
