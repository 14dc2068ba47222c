// Control identifiers of the main dialog and the password dialog. IDOK (1) and IDCANCEL (2)
// keep their Win32 values: "&Unzip"/"OK" and "&Close"/"Cancel".
#pragma once

// windows.h names a help cursor IDC_HELP; the dialogs need the name for their button.
#ifdef IDC_HELP
#undef IDC_HELP
#endif

enum {
  IDC_INTRO = 101,          // intro text of the main dialog
  IDC_OVERWRITE = 102,      // "&Overwrite files without prompting"
  IDC_RUN_AFTER_CMD = 103,  // static text that stays empty
  IDC_HELP = 104,           // "&Help"
  IDC_FOLDER_LABEL = 105,   // "Unzip to &folder: "
  IDC_FOLDER = 106,         // edit box with the unzip folder
  IDC_STATUS = 109,         // status line
  IDC_RUN_AFTER = 111,      // check box without text, hidden at initialisation
  IDC_ABOUT = 112,          // "&About"
  IDC_RUN_ARCHIVER = 113,   // "Run &Brivel"
  IDC_BROWSE = 115,         // "&Browse..."
  IDC_METER = 201,          // the Meter progress bar
  IDC_PW_PROMPT = 401,      // prompt of the password dialog
  IDC_PASSWORD = 402,       // password edit box
};
