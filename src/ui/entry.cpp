// The self-extractor's entry point, start-up sequence and shutdown.
#include <windows.h>
#include "platform/os.h"
#include "platform/text.h"
#include "platform/win32/library_search.h"
#include "platform/win32/wide.h"
#include "resources/messages.h"
#include "unzip/abort.h"
#include "stub/header.h"
#include "stub/startup.h"
#include "ui/dialogs.h"
#include "unzip/ui_ops.h"
#include "ui/ui_state.h"
#include "unzip/context.h"
#include "unzip/crypt.h"

static void Shutdown() {
  WipePassword();
  FreeExtractor();
  FreeTextBlocks();
  FreeResources();
}

// An error from the catalogue before the dialog; the exit code that follows it.
static int Refuse(int message) {
  ShowCatalogueMessage(message, MB_ICONERROR);
  return 2;
}

// Returns the process exit code: 0 normal end, 1 the user declined, 2 an error was shown.
static int SfxMain(HINSTANCE module, HINSTANCE previous, char* arguments, int show) {
  RestrictLibrarySearch();
  CreateDialogFont();
  waitCursor = LoadCursorA(0, IDC_WAIT);
  arrowCursor = LoadCursorA(0, IDC_ARROW);

  // The self path, with one unit more than the longest path so that a path cut to fit is
  // seen. Its folder becomes the current one: a default folder of "." means "beside the
  // .exe".
  DWORD length = GetModuleFileNameW(module, wideText, WINDOWS_PATH_SIZE + 1);
  int selfKnown = length && length <= WINDOWS_PATH_SIZE && FromWide(wideText, ctx.selfPath, PATH_SIZE);
  if (selfKnown) {
    WCHAR* cut = wideText + length - 1;
    while (cut > wideText && *cut != '\\') cut--;
    *cut = 0;
    SetCurrentDirectoryW(wideText);
  }

  instance = module;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  DWORD version = GetVersion();
  LoadShellFunctions();

  if (!AllocateTextBlocks() || !arguments || !selfKnown) {
    // Nothing can be shown from the catalogue yet; the fixed text still can.
    ShowMessage(HEADER_CORRUPT_TEXT, MB_ICONERROR);
    return 2;
  }
  arguments = (char*)SplitProgramName(arguments);
  // What follows "--" is the installer's program's, not a switch of ours.
  const char* passed = SplitPassedArguments(arguments);
  UseLongSelfName(ctx.selfPath);

  if (int code = ARM_ABORT_POINT()) return userCancelled ? 1 : code;
  InitExtractor();
  ctx.placedEntry = NoteProgramPlaced;

  if (!CheckEntryPoint()) return Refuse(MSG_DAMAGED);
  if (HasInfoSwitch(arguments)) {
    ShowMessage(infoText, MB_OK);
    return 0;
  }
  browseAllowed = 0;
  if ((version & 0x80000000) && (version & 0xFF) < 4) {
    ShowCatalogueMessage(MSG_NEEDS_WIN32, MB_OK);
    return 2;
  }
  browseAllowed = (version & 0xFF) >= 4;

  const SfxHeader& header = Sfx();
  if (header.completeWord == 0) return Refuse(MSG_INCOMPLETE);
  ctx.overwrite = (header.flags & SFXF_OVERWRITE) != 0;
  ctx.encrypted = (header.flags & SFXF_ENCRYPTED) != 0;

  RegisterMeterClass(instance);

  if (!ShowStartupMessage()) return 1;
  if (header.flags & SFXF_AUTO) autoMode = 1;
  if (!ParseCommandLine(arguments)) return Refuse(MSG_FOLDER_TOO_LONG);
  // An elevated installer's program loads libraries from its own folder: without a private
  // one, it runs only from a folder named by its full path, never the temporary folder's
  // root or a folder beside the downloaded file, where others may have put any file.
  const char* folder = ctx.unzipFolder;
  if ((header.extensions & (SFXX_RUN | SFXX_ADMIN | SFXX_TEMP)) == (SFXX_RUN | SFXX_ADMIN) &&
      !(IsSeparator(folder[0]) && IsSeparator(folder[1])) && !(folder[0] && folder[1] == ':' && IsSeparator(folder[2]))) {
    ShowMessage(HEADER_CORRUPT_TEXT, MB_ICONERROR);
    return 2;
  }
  // An installer with a private folder unzips there at once, whatever the switches say.
  int privateFolder = header.extensions & SFXX_TEMP;
  if (privateFolder) {
    autoMode = 1;
    if (!MakePrivateFolder()) return Refuse(MSG_NO_PRIVATE_FOLDER);
  }

  int code = RunMainDialog();
  if (code == 0 && programDue) code = RunProgram(passed);
  if (privateFolder) RemovePrivateFolder();
  Shutdown();
  return code;
}

// The command line in UTF-8, as the engine reads every text; null without memory for it.
static char* CommandLineText() {
  const WCHAR* line = GetCommandLineW();
  int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, 0, 0, 0, 0);
  char* text = (char*)OsAlloc(size + 1);  // zero-filled: "" at the least
  if (text) FromWide(line, text, size);
  return text;
}

extern "C" void SfxEntry() {
  ExitProcess(SfxMain(GetModuleHandleA(0), 0, CommandLineText(), 0));
}
