// The self-extractor's switches: "-info", AUTO with an optional folder, and NOAUTO.
#include "platform/text.h"
#include "resources/messages.h"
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

void ParseCommandLine(char* arguments) {
  char* word = arguments;
  while (*word && *word != '-' && *word != '/') word++;
  if (!*word) return;
  word++;
  if (TextLength(word) < 4) return;
  for (char* p = word; *p && *p != ' '; p++) *p &= ~0x20;
  if (StartsWith(word, GetMessageText(7))) {  // NOAUTO
    autoMode = 0;
    return;
  }
  if (!StartsWith(word, GetMessageText(9))) return;  // AUTO
  autoMode = 1;
  char* folder = word + 4;
  while (*folder == ' ') folder++;
  if (!*folder) return;
  int quoted = *folder == '"';
  if (quoted) folder++;
  char text[PATH_SIZE];
  // A folder too long for the unzip folder is refused rather than cut into another path:
  // the folder is then left empty, which the Unzip command refuses.
  int fits = CopyText(text, folder, PATH_SIZE - 3);
  if (quoted)
    for (char* p = text; *p; p++)
      if (*p == '"') {
        *p = 0;
        fits = 1;
        break;
      }
  CopyText(ctx.unzipFolder, fits ? text : "", PATH_SIZE);
}
