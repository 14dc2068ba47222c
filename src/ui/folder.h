// The unzip folder: the default put in when the configuration gives none. No windows
// here, so the native tests run it on the POSIX platform layer.
#pragma once
#include <stdint.h>

// Drops one final "\\" unless it belongs to a root ("C:\\") or follows another "\\".
void TrimTrailingBackslash(char* text);
// Appends "\\" unless the text already ends in a separator; 0 when it would not fit into
// size bytes (the text is then unchanged).
int AppendBackslash(char* text, uint32_t size);

// Fills destination (PATH_SIZE bytes) from TMP, TEMP or the Windows folder's TEMP, the
// first that is usable; 0 and nothing changed when none is.
int ChooseTempFolder(char* destination);
// The unzip folder as the dialog first shows it: empty becomes a temporary folder (or
// stays empty), "." the self-extractor's own folder (the current one), anything else
// stays as it is.
void CompleteUnzipFolder();
