// The UI operations on a terminal. Messages and prompts go to the error stream; answers
// are read one line at a time from the input, so tests and scripts can give them. At
// the end of the input every question takes its safe answer: Cancel, No or Abort.
#include "console/console.h"
#include "console/disk_set.h"
#include <signal.h>
#include <string.h>
#include "resources/messages.h"
#include "unzip/ui_ops.h"

namespace {

struct Console {
  FILE* in = nullptr;
  FILE* out = nullptr;
  FILE* statusOut = nullptr;
  bool streamsSet = false;
  std::vector<ConsoleEvent> events;
  volatile sig_atomic_t cancelRequested = 0;
  int userCancelled = 0;
};

Console& console() {
  static Console c;
  if (!c.streamsSet) {
    c.in = stdin;
    c.out = stderr;
    c.streamsSet = true;
  }
  return c;
}

volatile sig_atomic_t* interruptFlag;

void OnInterrupt(int) {
  if (interruptFlag) *interruptFlag = 1;
}

// Paths in the engine's texts use "\\"; on this system the same paths are written "/".
std::string Displayed(const char* text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

struct Choice {
  char key;
  const char* word;
  int id;
};

// Asks until an answer matches one of the choices; the end of the input gives fallback.
int Ask(const Choice* choices, int count, int fallback) {
  Console& c = console();
  if (!c.out) return fallback;  // quiet: nobody to ask
  for (;;) {
    for (int i = 0; i < count; i++)
      fprintf(c.out, "%s[%c]%s", i ? "/" : "", choices[i].key, choices[i].word + 1);
    fprintf(c.out, "? ");
    fflush(c.out);
    char line[256];
    if (!c.in || !fgets(line, sizeof line, c.in)) {
      fprintf(c.out, "\n");
      return fallback;
    }
    char key = line[0] | 0x20;
    for (int i = 0; i < count; i++)
      if (key == choices[i].key) return choices[i].id;
  }
}

}  // namespace

void ConsoleUseStreams(FILE* in, FILE* out, FILE* statusOut) {
  Console& c = console();
  c.in = in;
  c.out = out;
  c.statusOut = statusOut;
}

const std::vector<ConsoleEvent>& ConsoleEvents() {
  return console().events;
}

void ConsoleReset() {
  Console& c = console();
  c.events.clear();
  c.cancelRequested = 0;
  c.userCancelled = 0;
}

void ConsoleRequestCancel() {
  console().cancelRequested = 1;
}

int ConsoleUserCancelled() {
  return console().userCancelled;
}

void ConsoleCatchInterrupt() {
  interruptFlag = &console().cancelRequested;
#ifdef _WIN32
  signal(SIGINT, OnInterrupt);
#else
  // No SA_RESTART: a question waiting for its answer is interrupted too.
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
#endif
}

int ShowMessage(const char* text, unsigned type) {
  return ShowTitledMessage(text, SFX_CAPTION, type);
}

int ShowTitledMessage(const char* text, const char* caption, unsigned type) {
  Console& c = console();
  if (c.out) fprintf(c.out, "%s: %s\n", caption, Displayed(text).c_str());
  static const Choice ok = {'o', "ok", IDOK}, cancel = {'c', "cancel", IDCANCEL},
                      yes = {'y', "yes", IDYES}, no = {'n', "no", IDNO},
                      abort = {'a', "abort", IDABORT}, retry = {'r', "retry", IDRETRY},
                      ignore = {'i', "ignore", IDIGNORE};
  int answer = IDOK;
  unsigned buttons = type & 0xF;
#ifndef _WIN32
  // Reading a set from folders: the disk asked for is put in, and the prompt answered.
  if ((buttons == MB_OKCANCEL || buttons == MB_ABORTRETRYIGNORE) && ConsoleInsertAskedDisk(text)) {
    if (c.out) fprintf(c.out, "(disk put in)\n");
    answer = buttons == MB_OKCANCEL ? IDOK : IDRETRY;
    buttons = MB_OK;  // answered already
  }
#endif
  switch (buttons) {
    case MB_OKCANCEL: {
      Choice choices[] = {ok, cancel};
      answer = Ask(choices, 2, IDCANCEL);
      break;
    }
    case MB_YESNO: {
      Choice choices[] = {yes, no};
      answer = Ask(choices, 2, IDNO);
      break;
    }
    case MB_YESNOCANCEL: {
      Choice choices[] = {yes, no, cancel};
      answer = Ask(choices, 3, IDCANCEL);
      break;
    }
    case MB_ABORTRETRYIGNORE: {
      Choice choices[] = {abort, retry, ignore};
      answer = Ask(choices, 3, IDABORT);
      break;
    }
    default:
      break;
  }
  if (c.out) fflush(c.out);
  // Abort at a disk prompt and Cancel anywhere end the run or the program by the user's
  // choice, whatever code the unwind carries.
  if (answer == IDCANCEL || answer == IDABORT) c.userCancelled = 1;
  c.events.push_back({ConsoleEvent::MESSAGE, text, type, answer});
  return answer;
}

void ShowBusy(int on) {}

void SetStatus(const char* text) {
  Console& c = console();
  c.events.push_back({ConsoleEvent::STATUS, text, 0, 0});
  if (c.statusOut) fprintf(c.statusOut, "%s\n", Displayed(text).c_str());
}

void SetProgress(unsigned percent) {
  console().events.push_back({ConsoleEvent::PROGRESS, "", percent, 0});
}

int AskOverwrite(const char* text) {
  return ShowMessage(text, MB_YESNOCANCEL);
}

int AskForDisk(const char* text, unsigned type) {
  return ShowMessage(text, type);
}

int PollCancel() {
  Console& c = console();
  if (!c.cancelRequested) return 0;
  c.cancelRequested = 0;
  // Message 11 with No as the default: the end of the input never aborts by itself.
  if (ShowMessage(GetMessageText(MSG_ABORT_QUESTION), MB_YESNO | MB_ICONQUESTION | 0x100) != IDYES)
    return 0;
  c.userCancelled = 1;
  return 1;
}
