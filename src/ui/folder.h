// The unzip folder: the default put in when the configuration gives none, and the check
// that refuses names the byte-wise path handling cannot process. No windows here, so the
// native tests run it on the POSIX platform layer.
#pragma once
#include <stdint.h>

// 1 when a double-byte character of the ANSI code page has "\\" or "/" as one of its
// bytes: the path handling, which works on bytes, would cut it apart. 0 for null or "".
int HasBadFolderChars(const char* text);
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
