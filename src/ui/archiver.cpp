// "Run Brivel": hands the self-extractor to the full archiver when it is registered.
#include "platform/text.h"
#include "resources/messages.h"
#include "stub/header.h"
#include "ui/dialogs.h"
#include "ui/ui_ops.h"
#include "ui/ui_state.h"
#include "unzip/context.h"

enum {
  VALUE_ROOM = WINDOWS_PATH_SIZE + 1,
  // The command: the value up to its first space, a space when it had none, and the
  // quoted self path.
  COMMAND_ROOM = VALUE_ROOM + 1 + PATH_SIZE + 2,
};

static int NotFound() {
  MessageBoxA(MainDialog, GetMessageText(MSG_NO_ARCHIVER), SFX_CAPTION, MB_OK);
  return 0;
}

int RunArchiver() {
  // Shift held: the user asked not to hand the file over.
  if (GetKeyState(VK_SHIFT) & 0x8000) return NotFound();
  char command[COMMAND_ROOM];
  LONG size = VALUE_ROOM;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, "brivel\\shell\\open\\command", command, &size) !=
      ERROR_SUCCESS)
    return NotFound();
  command[VALUE_ROOM - 1] = 0;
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
  // Results up to 31 are WinExec's errors: the archiver did not start.
  UINT result = WinExec(command, SW_SHOWNORMAL);
  if (result > 31) return 1;
  if (result != 0) NotFound();
  return 0;
}
