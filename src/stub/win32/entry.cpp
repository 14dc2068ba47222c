// The self-extractor's entry point, start-up sequence and shutdown.
#include <windows.h>
#include "resources/messages.h"
#include "stub/abort.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "ui/ui_ops.h"
#include "ui/ui_state.h"
#include "unzip/context.h"
#include "unzip/crypt.h"

static void Shutdown() {
  WipePassword();
  FreeExtractor();
  FreeTextBlocks();
  FreeResources();
  if (shellLibrary) FreeLibrary(shellLibrary);
  shellLibrary = 0;
}

// Returns the process exit code: 0 normal end, 1 the user declined, 2 an error was shown.
static int SfxMain(HINSTANCE module, HINSTANCE previous, char* arguments, int show) {
  RestrictLibrarySearch();
  CreateDialogFont();
  waitCursor = LoadCursorA(0, IDC_WAIT);
  arrowCursor = LoadCursorA(0, IDC_ARROW);

  // The self-extractor's own folder becomes the current one: a default folder of "."
  // means "beside the .exe".
  char folder[512];
  DWORD length = GetModuleFileNameA(module, folder, sizeof folder);
  if (length && length < sizeof folder) {
    char* cut = folder + length - 1;
    while (cut > folder && *cut != '\\') cut--;
    *cut = 0;
    SetCurrentDirectoryA(folder);
  }

  instance = module;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  DWORD version = GetVersion();
  LoadShellFunctions();

  if (!AllocateTextBlocks()) {
    // Nothing can be shown from the catalogue yet; the fixed text still can.
    MessageBoxA(0, HEADER_CORRUPT_TEXT, SFX_CAPTION, MB_ICONERROR);
    return 2;
  }
  // One byte more than the longest path, so that a path cut to fit is seen.
  length = GetModuleFileNameA(module, ctx.selfPath, WINDOWS_PATH_SIZE + 1);
  if (length == 0 || length > WINDOWS_PATH_SIZE) {
    MessageBoxA(0, HEADER_CORRUPT_TEXT, SFX_CAPTION, MB_ICONERROR);
    return 2;
  }
  UseLongSelfName(ctx.selfPath);

  if (int code = ARM_ABORT_POINT()) return userCancelled ? 1 : code;
  InitExtractor();

  if (!CheckEntryPoint()) {
    MessageBoxA(0, GetMessageText(MSG_DAMAGED), SFX_CAPTION, MB_ICONERROR);
    return 2;
  }
  if (HasInfoSwitch(arguments)) {
    MessageBoxA(0, infoText, SFX_CAPTION, MB_OK);
    return 0;
  }
  browseAllowed = 0;
  if ((version & 0x80000000) && (version & 0xFF) < 4) {
    MessageBoxA(0, GetMessageText(MSG_NEEDS_WIN32), SFX_CAPTION, MB_OK);
    return 2;
  }
  browseAllowed = (version & 0xFF) >= 4;

  const SfxHeader& header = Sfx();
  if (header.completeWord == 0) {
    MessageBoxA(MainDialog, GetMessageText(MSG_INCOMPLETE), SFX_CAPTION, MB_ICONERROR);
    return 2;
  }
  ctx.overwrite = (header.flags & SFXF_OVERWRITE) != 0;
  ctx.encrypted = (header.flags & SFXF_ENCRYPTED) != 0;

  RegisterMeterClass(instance);

  if (!ShowStartupMessage()) return 1;
  if (header.flags & SFXF_AUTO) autoMode = 1;
  if (!ParseCommandLine(arguments)) {
    MessageBoxA(0, GetMessageText(MSG_FOLDER_TOO_LONG), SFX_CAPTION, MB_ICONERROR);
    return 2;
  }

  int code = RunMainDialog();
  Shutdown();
  return code;
}

extern "C" void SfxEntry() {
  char* arguments = (char*)SplitProgramName(GetCommandLineA());
  ExitProcess(SfxMain(GetModuleHandleA(0), 0, arguments, 0));
}
