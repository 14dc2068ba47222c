// The self-extractor's switches: "-info", AUTO with an optional folder, and NOAUTO.
#include "platform/text.h"
#include "platform/utf8.h"
#include "resources/messages.h"
#include "stub/sfx_header.h"
#include "stub/startup.h"
#include "unzip/context.h"

const char* SplitProgramName(const char* commandLine) {
  if (!*commandLine) return commandLine;
  char terminator = *commandLine == '"' ? '"' : ' ';
  const char* p = commandLine + 1;
  while (*p && *p != terminator) p++;
  if (*p) p++;
  return p;
}

static int IsBlank(char c) { return c == ' ' || c == '\t'; }

char* SplitPassedArguments(char* arguments) {
  char* p = arguments;
  for (;;) {
    while (IsBlank(*p)) p++;
    if (!*p) return 0;
    // One argument, split as a Windows program's C runtime splits its command line: blanks
    // outside quotes end it; a quote after an even number of backslashes opens or closes
    // quotes, after an odd number it is part of the value, as is "" within quotes. value
    // counts a hyphen of the value as 1 and anything else as 3: 2 is exactly "--".
    char* start = p;
    int quoted = 0, value = 0, escaped = 0;
    for (; *p && (quoted || !IsBlank(*p)); p++) {
      if (*p == '\\') {
        escaped = !escaped;
        value = 3;  // a backslash or the quote it escapes stays in the value
        continue;
      }
      if (*p == '"' && !escaped) {
        if (quoted && p[1] == '"') value = 3, p++;  // "" within quotes: a quote of the value
        else quoted = !quoted;
      } else {
        value += *p == '-' ? 1 : 3;
      }
      escaped = 0;
    }
    if (value == 2) {
      // Ours end before the blanks in front of it.
      while (start > arguments && IsBlank(start[-1])) start--;
      *start = 0;
      while (IsBlank(*p)) p++;
      return p;
    }
  }
}

int HasInfoSwitch(const char* arguments) {
  for (const char* p = arguments; *p; p++)
    if (p[0] == '-' && p[1] == 'i' && p[2] == 'n' && p[3] == 'f' && p[4] == 'o') return 1;
  return 0;
}

static int StartsWith(const char* text, const char* prefix) {
  while (*prefix)
    if (*text++ != *prefix++) return 0;
  return 1;
}

int ParseCommandLine(char* arguments) {
  char* word = arguments;
  while (*word && *word != '-' && *word != '/') word++;
  if (!*word) return 1;
  word++;
  if (TextLength(word) < 4) return 1;
  for (char* p = word; *p && *p != ' '; p++) *p &= ~0x20;
  if (StartsWith(word, GetMessageText(MSG_NOAUTO_SWITCH))) {  // NOAUTO
    autoMode = 0;
    return 1;
  }
  if (!StartsWith(word, GetMessageText(MSG_AUTO_SWITCH))) return 1;  // AUTO
  autoMode = 1;
  char* folder = word + 4;
  while (*folder == ' ') folder++;
  if (!*folder) return 1;
  int quoted = *folder == '"';
  if (quoted) folder++;
  // Copied whole where it could fit, so that a closing quote just behind the longest
  // folder is still seen.
  char text[PATH_SIZE];
  CopyText(text, folder, PATH_SIZE);
  if (quoted)
    for (char* p = text; *p; p++)
      if (*p == '"') {
        *p = 0;
        break;
      }
  // A folder too long for the unzip folder is refused, never cut into another path.
  if (Utf16Length(text, 0) > FOLDER_LIMIT) return 0;
  CopyText(ctx.unzipFolder, text, PATH_SIZE);
  return 1;
}
