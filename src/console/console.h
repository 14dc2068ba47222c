// The native front end: the UI operations on a terminal, and the start-up of the engine
// on a self-extractor file (what the stub does for itself at start-up).
#pragma once
#include <stdio.h>
#include <string>
#include <vector>
#include "stub/sfx_header.h"

// Where questions read their answers (default stdin) and where messages and prompts go
// (default stderr). Status lines go to statusOut (default none). Without out nothing is
// shown and every question takes its safe answer; the events are kept all the same.
void ConsoleUseStreams(FILE* in, FILE* out, FILE* statusOut);

// Everything the interface was asked to show, in order, for tests and the front end.
struct ConsoleEvent {
  enum Kind { MESSAGE, STATUS, PROGRESS } kind;
  std::string text;  // message or status text as the engine gave it
  unsigned type;     // message box style (MB_...); for PROGRESS the percent
  int answer;        // the button chosen (IDOK, IDYES, ...)
};
const std::vector<ConsoleEvent>& ConsoleEvents();
// Forgets the events and the cancel state.
void ConsoleReset();

// Asks the abort question at the next poll, as an interrupt from the terminal does.
void ConsoleRequestCancel();
// 1 when the user ended the run: a confirmed abort or giving up at a disk prompt.
int ConsoleUserCancelled();
// Catches the terminal's interrupt key and turns it into the abort question.
void ConsoleCatchInterrupt();

// Opens the self-extractor at path, as the engine names it, for reading (a path on a
// mapped drive, a disk of a set, names a host file); null when it cannot.
FILE* OpenSelfExtractorFile(const char* path);
// Finds the first copy of the header's marker in the file at path and reads the header
// there; 0 when there is none.
int FindSfxHeader(const char* path, SfxHeader* header);

// Reads the self-extractor at path: finds its SfxHeader by the marker, then runs the
// stub's start-up: the checks of the file, the resources, the options block, the
// complete word. 0 when ready to unzip; otherwise the exit code (the error was shown).
int OpenSelfExtractor(const char* path);
// Releases everything OpenSelfExtractor made; the password is wiped.
void CloseSelfExtractor();
// Replaces the password (the old one is wiped); null for none.
void SetPassword(const char* password);
// Shows the builder's start-up message when there is one; 0 when the user declined.
// One unzip run into folder (which must fit the unzip folder): the counters are reset and
// UnzipArchive runs. Returns the exit code: 0 done, 1 cancelled, 2 an error was shown.
int RunUnzip(const char* folder, int overwrite);
// Test mode: one run that reads and checks every entry (CRC, sizes, password) and writes
// nothing. Same exit codes and messages as RunUnzip.
int RunTest();

// brivel-extract -l: the self-extractor's settings and its entries, written to out, under
// name (what the user gave: the file, or the folder of a set whose disk 1 holds path).
// 0 when the file is sound; 2 when it is damaged (the messages are shown as extraction
// shows them). Entries are listed only when start-up accepts the file, as they are
// extracted only then.
int ListSelfExtractor(const char* path, const char* name, FILE* out);
