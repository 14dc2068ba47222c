// "Run Brivel": hands the self-extractor to the full archiver when it is registered. The
// command is started through the wide call, so the self path may hold any character.
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "resources/messages.h"
#include "stub/header.h"
#include "ui/dialogs.h"
#include "ui/ui_ops.h"
#include "ui/ui_state.h"
#include "unzip/context.h"

enum {
  VALUE_ROOM = WINDOWS_PATH_SIZE + 1,  // UTF-16 units
  // The command in UTF-8: the value up to its first space, a space when it had none, and
  // the quoted self path.
  COMMAND_ROOM = 3 * VALUE_ROOM + 1 + PATH_SIZE + 2,
};

static int NotFound() {
  ShowMessage(GetMessageText(MSG_NO_ARCHIVER), SFX_CAPTION, MB_OK, 1);
  return 0;
}

int RunArchiver() {
  // Shift held: the user asked not to hand the file over.
  if (GetKeyState(VK_SHIFT) & 0x8000) return NotFound();
  char command[COMMAND_ROOM];
  LONG size = VALUE_ROOM * sizeof(WCHAR);
  if (RegQueryValueW(HKEY_CLASSES_ROOT, L"brivel\\shell\\open\\command", wideText, &size) !=
      ERROR_SUCCESS)
    return NotFound();
  wideText[VALUE_ROOM - 1] = 0;
  FromWide(wideText, command, 3 * VALUE_ROOM);
  // Whatever followed the first space (the placeholder for the file) gives way to the
  // quoted path; a value without a space is run whole, with the path after a space.
  char* end = command;
  while (*end && *end != ' ') end++;
  end[0] = ' ';
  end[1] = 0;
  FormatText(end + 1, COMMAND_ROOM - (end + 1 - command), "\"%s\"", ctx.selfPath);
  // A spanned set of .ZIP disks is opened through its .zip name.
  size_t length = TextLength(command);
  if (ctx.spanned && !ctx.spanExe && length >= 5) {
    command[length - 4] = 'z';
    command[length - 3] = 'i';
    command[length - 2] = 'p';
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(0, ToWide(command, wideText), 0, 0, FALSE, 0, 0, 0, &startup, &process))
    return NotFound();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}
