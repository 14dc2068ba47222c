// The archive walk: one unzip run reads the appended archive front to back, record by
// record, and extracts every local entry.
#pragma once

// One unzip run under its own abort point: 0 when the walk reached its end, 1 when the
// user chose Cancel at an overwrite question, 2 for every other way out. The abort point
// armed before the call is restored before it returns.
int UnzipArchive();
// The record loop; returns only when the walk ends normally.
void WalkArchive();
// One local entry, read from right after its signature to after its data (and its data
// descriptor, if any).
void ExtractLocalEntry();
// Reads past one central directory record.
void SkipCentralHeader();
// Reads past the end of central directory record.
void ReadEndRecord();
// Passes over a ZIP64 end record (locator 0) or its locator (1), signature already read.
void SkipZip64Record(int locator);
