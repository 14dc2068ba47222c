// The numbers of the message catalogue's texts (catalogue.inc holds them in this order).
// Numbers without a name are spare entries.
#pragma once

enum MessageId {
  MSG_INCOMPLETE = 0,            // an unfinished self-extractor
  MSG_INSERT_DISK = 1,           // disk prompt: disk %d in drive %s
  MSG_INSERT_LAST_DISK = 2,      // disk prompt: the last disk in drive %s
  MSG_UNSAFE_NAME = 3,           // an entry name that could leave the folder
  MSG_WRONG_LABEL = 4,           // the disk's label names no usable number
  MSG_NO_PASSWORD = 5,
  MSG_WRONG_PASSWORD = 6,
  MSG_NOAUTO_SWITCH = 7,         // "NOAUTO", matched on the command line
  MSG_DEFAULT_TITLE = 8,         // "Setup": the caption's default title
  MSG_AUTO_SWITCH = 9,           // "AUTO", matched on the command line
  MSG_NEEDS_WIN32 = 10,          // refused under Win32s
  MSG_ABORT_QUESTION = 11,
  MSG_FOLDER_TOO_LONG = 12,      // a folder from the command line that does not fit
  MSG_ABORTED = 13,
  MSG_BAD_UTF8_NAME = 14,        // a name marked as UTF-8 that is not
  MSG_INVALID_NAME = 15,         // an empty name part, or one that Windows would change
  MSG_OVERWRITE_QUESTION = 16,
  MSG_NO_FOLDER = 17,
  MSG_UNSUPPORTED_ENCRYPTION = 18,  // AES or strong encryption
  MSG_WRONG_SIZE = 19,           // an entry's data longer or shorter than its header states
  MSG_CANNOT_START = 20,         // an installer's program that did not start: its path, the error
  MSG_UNZIPPED_COUNT = 21,       // "%d file(s) unzipped successfully"
  MSG_INTRO_TITLED = 22,         // the dialog's introduction with a title
  MSG_NO_PRIVATE_FOLDER = 23,    // an installer's private folder could not be made
  MSG_NOT_AUTHENTIC = 24,        // an AES entry whose authentication code differs
  MSG_NO_ARCHIVER = 27,
  MSG_CANNOT_CREATE_FILE = 28,
  MSG_UNSUPPORTED_METHOD = 29,
  MSG_BAD_CRC = 30,
  MSG_INVALID_HEADER = 31,
  MSG_CANNOT_CREATE_FOLDER = 32,
  MSG_UNZIPPING = 34,
  MSG_WRITE_ERROR = 35,
  MSG_READ_ERROR = 36,
  MSG_IO_ERROR = 37,
  MSG_INTRO = 38,                // the dialog's introduction without a title
  MSG_DAMAGED = 39,              // the integrity check failed
  MSG_HEADER_MISMATCH = 42,      // a local header that differs from its central record
  MSG_ABOUT = 43,
  MSG_NAME_MISMATCH = 44,        // the central name, then the local header's
  MSG_INVALID_DRIVE = 45,
  MSG_PROGRAM_NOT_UNZIPPED = 47,  // an installer's program that this run did not write: its path
  MSG_BROWSE_TITLE = 48,
  MSG_TEMP_VARIABLE = 49,        // "TEMP"
  MSG_NAMES_TOO_LONG = 50,
  MSG_THIS_FILE = 51,            // stands in for a self-extractor name too long to show
  MESSAGE_COUNT = 52,
  MAIN_TEMPLATE_ENTRY = MESSAGE_COUNT,  // the offset table's entry of the main dialog template
};
