// "Run Brivel": hands the self-extractor to the full archiver when it is registered. The
// command is started through the wide call, so the self path may hold any character.
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "resources/messages.h"
#include "stub/header.h"
#include "ui/dialogs.h"
#include "unzip/ui_ops.h"
#include "ui/ui_state.h"
#include "unzip/context.h"

enum {
  VALUE_ROOM = WINDOWS_PATH_SIZE + 1,  // UTF-16 units; with the quoted path it fits WIDE_ROOM
  QUOTED_ROOM = PATH_SIZE + 3,         // " \"", the self path in UTF-8, "\""
};

static int NotFound() {
  ShowCatalogueMessage(MSG_NO_ARCHIVER, MB_OK);
  return 0;
}

int RunArchiver() {
  // Shift held: the user asked not to hand the file over.
  if (GetKeyState(VK_SHIFT) & 0x8000) return NotFound();
  WCHAR* command = wideText;
  LONG size = VALUE_ROOM * sizeof(WCHAR);
  if (RegQueryValueW(HKEY_CLASSES_ROOT, ToWide("brivel\\shell\\open\\command", wideOther), command,
                     &size) != ERROR_SUCCESS)
    return NotFound();
  command[VALUE_ROOM - 1] = 0;
  // Whatever followed the first space (the placeholder for the file) gives way to the
  // quoted path; a value without a space is run whole, with the path after a space.
  char quoted[QUOTED_ROOM];
  FormatText(quoted, sizeof quoted, " \"%s\"", ctx.selfPath);
  const WCHAR* from = ToWide(quoted, wideOther);
  WCHAR* end = command;
  while (*end && *end != ' ') end++;
  while ((*end++ = *from++)) continue;
  // A spanned set of .ZIP disks is opened through its .zip name: "...\name.exe\"".
  if (ctx.spanned && !ctx.spanExe) {
    end[-5] = 'z';
    end[-4] = 'i';
    end[-3] = 'p';
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(0, command, 0, 0, FALSE, 0, 0, 0, &startup, &process)) return NotFound();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}
