// Start-up and shutdown of the extractor: the parts that are not windows, shared by the
// stub and brivel-extract.
#pragma once
#include <stdint.h>
#include "stub/sfx_header.h"

// Room for the texts in UTF-8: an ANSI text may take up to three bytes per byte.
enum {
  TITLE_SIZE = 3 * 65,
  INFO_SIZE = 3 * 512,
  STARTUP_MESSAGE_SIZE = 3 * 514,
};

// Process-wide values that start-up fills.
extern char* titleText;       // TITLE_SIZE bytes
extern char* infoText;        // INFO_SIZE bytes
extern char* startupMessage;  // STARTUP_MESSAGE_SIZE bytes, or null when there is none
extern int autoMode;
// The program an installer starts after unzipping (an entry's path inside the unzip folder)
// and the arguments stored for it, in UTF-8; empty unless the file has SFXX_RUN.
extern char runProgram[RUN_PROGRAM_LIMIT + 1];
extern char runArguments[RUN_ARGUMENTS_LIMIT + 1];

// Allocates the title text, the info text and messageText. 0 when one is missing.
int AllocateTextBlocks();
void FreeTextBlocks();

void AssembleSignatures();
void InitExtractor();
void OpenSelf();
void UseLongSelfName(char* path);
void FreeExtractor();

// The options block in front of the archive.
void ReadOptions();

// Integrity checks of the self-extractor's own file.
void CheckStubCrc(uint32_t length, uint32_t expected);
void CheckEndRecord();
int CheckEntryPoint();

// Shows the start-up message, if there is one, and releases it; 0 when the user declined
// to go on.
int ShowStartupMessage();

// Command line.
const char* SplitProgramName(const char* commandLine);
// Ends the switches before the first argument whose value is "--" (the arguments split by
// Windows' rules: blanks are space and tab, quotes group, backslashes escape quotes) and
// returns what follows it (passed on to an installer's program, as typed), or null.
char* SplitPassedArguments(char* arguments);
int HasInfoSwitch(const char* arguments);
// Sets autoMode and the unzip folder from the switches; 0 when the folder given does not fit.
int ParseCommandLine(char* arguments);
