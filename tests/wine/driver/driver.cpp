// brivel-driver: starts a program, reports every window it shows as one JSON object per
// line on standard output, and answers the windows as a script says.
//
//   brivel-driver.exe [SCRIPT|-] -- PROGRAM [ARGS...]    ("-" or nothing: no script)
//
// The driver polls the program's top-level windows every 50 ms. A window is ready when it
// is visible and enabled; each time one becomes ready (a new dialog or message box, or an
// owner enabled again once the box over it has closed) it is reported and then answered:
//   - by the next script step, when the step has no "on" or the window matches it (its
//     caption or control texts contain the text, or it is of the kind named);
//   - otherwise by the default answer (cancel: the first of Cancel, No, Abort, OK, Ignore,
//     Retry, Yes; ok: the first of OK, Yes, Retry, Ignore, No, Cancel, Abort; else
//     WM_CLOSE), which a message box always gets, so that no box can block a test, and
//     any other window only when it first shows and no steps are left;
//   - a window that gets neither is left as it is until it becomes ready again.
//
// Script lines (blank lines and lines starting with "#" are skipped):
//   [on "TEXT" | on msgbox | on dialog | on msgbox "TEXT" | on dialog "TEXT"] ACTION
// ("on dialog" is any window but a message box; "on dialog wait" lets a dialog that
// closes by itself, such as an unattended run, go on undisturbed.)
// Actions that end the answer to a window:
//   press ID                 WM_COMMAND from a present, visible, enabled control (posted:
//                            the program may run long inside the command and show boxes)
//   close                    WM_CLOSE
//   wait                     nothing: the program is expected to close the window itself
// Actions after which the next step applies to the same window at once (if it matches):
//   click ID                 like press, then a 250 ms pause
//   type ID TEXT             WM_SETTEXT (the rest of the line, blanks included)
//   keys ID TEXT             clears the control, then one WM_CHAR per character (honours
//                            the control's text limit, as typing does)
//   check ID 0|1             BM_SETCHECK
//   post ID MSG WPARAM LPARAM  PostMessage to the control (ID 0: the window itself,
//                            -1: its owner, such as the dialog under a message box)
//   send ID MSG WPARAM LPARAM  SendMessage to it: done when the program has handled it
//   hold [ID PERCENT]        stops the program's thread (SuspendThread) until the driver is
//                            done with this window, so that what the next steps post waits
//                            in its queue, in order, for its next look there (a run's next
//                            PollCancel). With ID PERCENT it first waits until the Meter ID
//                            is shown and has reached PERCENT of its range (a held program
//                            goes on meanwhile; a box that comes up ends the wait as a
//                            failure) and that picture has reached the screen; the record
//                            then carries "meter" as held. While the
//                            program is held, steps that wait for its answer (send, report,
//                            type, keys, check, show) fail.
//   sleep MS
//   report [owner]           reports the window again (or the window that owns it)
//   capture ID FILE          saves the control's client area (ID 0: the whole window) as
//                            seen on the screen, once it has settled, to FILE, a 32-bit
//                            top-down BMP
//   show ID 0|1              hides or shows the control (ShowWindow)
//   key VK down|up           presses or releases a key as the program's thread sees it
//                            (GetKeyState), through its input state shared for the moment
//   drive L FOLDER           defines removable drive L: again on the Unix FOLDER (the
//                            disk in the drive changes; its label is FOLDER/.windows-label)
//   await FILE               waits until FILE exists (until the time-out): the test's own
//                            side makes it once it has done its part while the window is up
// A step that cannot be done (no such control, hidden, disabled) is reported with
// "ok":false and the window gets the default answer.
// Directives (anywhere in the script):
//   timeout SECONDS          default 30; then the program is killed
//   default cancel|ok|none   the default answer (none: windows are left alone)
//   cmdline TEXT             the program's exact command line (else built from ARGS)
//   cwd DIR                  the program's current folder
//   env NAME=VALUE           set (or with an empty value remove) a variable for the program
//   mount L FOLDER           defines removable drive L: on the Unix FOLDER at once
//
// Records, each with "ms" since the driver started: {"event":"start"},
// {"event":"window",...} (seq, again, kind msgbox|dialog|window, class, caption, owner,
// focus, default, controls; for message boxes also text, icon and buttons),
// {"event":"action",...}, {"event":"closed","seq":N}, {"event":"error",...},
// {"event":"timeout"} and last {"event":"exit","code":N|null,"steps_left":N}. A Meter
// control in a window record also has "meter":{"range":R,"pos":P}, read from its window
// bytes without the program's help.
// The driver itself always exits 0.
//
// Started without "--" while BRIVEL_RECORD names a file, the driver only writes its own
// command line (UTF-8) to that file and exits: a stand-in for a program that another
// program starts, such as a registered archiver.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "json_text.h"

// drives.cpp
std::string DefineUnixDrive(wchar_t letter, const std::string& folder, UINT type);

namespace {

enum ActionKind { ACT_PRESS, ACT_CLOSE, ACT_WAIT, ACT_CLICK, ACT_TYPE, ACT_KEYS, ACT_CHECK,
                  ACT_POST, ACT_SEND, ACT_HOLD, ACT_SLEEP, ACT_REPORT, ACT_CAPTURE, ACT_KEY,
                  ACT_SHOW, ACT_DRIVE, ACT_AWAIT };
enum DefaultKind { DEFAULT_CANCEL, DEFAULT_OK, DEFAULT_NONE };

enum KindFilter { ANY_KIND, ONLY_MSGBOX, ONLY_DIALOG };

struct Step {
  std::wstring match;  // empty: any window
  KindFilter kindFilter = ANY_KIND;
  ActionKind kind;
  int id = 0;
  std::wstring text;
  unsigned msg = 0;
  long long wparam = 0, lparam = 0;
  int percent = -1;    // hold: the Meter's position to wait for, -1 for none
  std::string source;  // the script line, for the action record
};

struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  DWORD timeoutMs = 30000;
  DefaultKind answer = DEFAULT_CANCEL;
  bool hasCmdline = false;
  std::wstring cmdline;
  std::wstring cwd;
};

struct Tracked {
  HWND hwnd;
  int seq;  // given when the window is first reported or named as an owner
  bool ready;
  bool present;
  int times;  // how often it has become ready
};

std::list<Tracked> tracked;  // a list: records stay put while windows come and go
int nextSeq = 1;
DWORD childPid = 0;
DWORD childTid = 0;
HANDLE childThread = nullptr;
bool held = false;           // the program's thread is suspended by "hold"
DWORD deadline = 0;          // GetTickCount() when the program is killed

// ---- output ------------------------------------------------------------------------------

DWORD startTick;

// Each record carries "ms", the time since the driver started, to show where a run waits.
void Emit(const std::string& line) {
  std::string out = line.substr(0, line.size() - 1) + ",\"ms\":" +
                    std::to_string(GetTickCount() - startTick) + "}\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), (DWORD)out.size(), &written, nullptr);
}


std::string Num(long long v) { return std::to_string(v); }

void EmitError(const std::string& message) {
  Emit("{\"event\":\"error\",\"message\":" + Quote(message) + "}");
}

// ---- reading another process's windows ---------------------------------------------------

// How many times slower than a real machine programs run here (BRIVEL_WINE_SLOW, set in an
// emulated PC): the waits for another program to answer or to paint are scaled by it.
UINT Slowdown() {
  static UINT factor = 0;
  if (!factor) {
    wchar_t buf[16];
    DWORD n = GetEnvironmentVariableW(L"BRIVEL_WINE_SLOW", buf, 16);
    factor = n > 0 && n < 16 ? (UINT)_wtoi(buf) : 1;
    if (factor < 1 || factor > 100) factor = 1;
  }
  return factor;
}

const UINT SEND_TIMEOUT_MS = 1000;

bool SendTimed(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result) {
  DWORD_PTR r = 0;
  bool ok = false;
  if (Slowdown() == 1) {
    ok = SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &r) != 0;
  } else {
    // In an emulated PC a program may not look at its queue for seconds at a time, which
    // is no hang there: ask again while the window lives.
    for (int attempt = 0; attempt < 5 && !ok && IsWindow(hwnd); attempt++)
      ok = SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_NORMAL, SEND_TIMEOUT_MS * Slowdown(),
                               &r) != 0;
  }
  if (result) *result = r;
  return ok;
}

std::wstring TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendTimed(hwnd, WM_GETTEXTLENGTH, 0, 0, &length)) {
    // A busy program does not answer: the text the system keeps is the next best thing.
    wchar_t buf[1024];
    int n = InternalGetWindowText(hwnd, buf, 1024);
    return std::wstring(buf, n > 0 ? n : 0);
  }
  std::vector<wchar_t> buf(length + 2, L'\0');
  DWORD_PTR got = 0;
  if (!SendTimed(hwnd, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), &got)) return std::wstring();
  return std::wstring(buf.data());
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buf[256];
  int n = GetClassNameW(hwnd, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

bool IsButtonClass(const std::wstring& cls) { return lstrcmpiW(cls.c_str(), L"Button") == 0; }
bool IsStaticClass(const std::wstring& cls) { return lstrcmpiW(cls.c_str(), L"Static") == 0; }

std::vector<HWND> ChildrenOf(HWND hwnd) {
  std::vector<HWND> kids;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) kids.push_back(c);
  return kids;
}

HWND ControlById(HWND hwnd, int id) {
  if (id == 0) return hwnd;
  if (id == -1) return GetWindow(hwnd, GW_OWNER);
  for (HWND c : ChildrenOf(hwnd))
    if ((GetWindowLongW(c, GWL_ID) & 0xFFFF) == (id & 0xFFFF)) return c;
  return nullptr;
}

bool IsMessageBox(HWND hwnd) {
  // A message box is a standard dialog whose text is the static control 0xFFFF and which
  // always has an icon static, shown or hidden.
  if (ClassOf(hwnd) != L"#32770") return false;
  bool text = false, icon = false;
  for (HWND c : ChildrenOf(hwnd)) {
    if (!IsStaticClass(ClassOf(c))) continue;
    LONG style = GetWindowLongW(c, GWL_STYLE);
    if ((GetWindowLongW(c, GWL_ID) & 0xFFFF) == 0xFFFF && (style & SS_TYPEMASK) != SS_ICON)
      text = true;
    if ((style & SS_TYPEMASK) == SS_ICON) icon = true;
  }
  return text && icon;
}

// Which standard icon a message box shows. Icon handles do not cross processes, so the
// control's pixels on the screen are compared with the driver's own rendering of each
// candidate. gdi32 is looked up at run time so that the driver links with the default
// libraries alone.
struct GdiCalls {
  HDC(WINAPI* CreateCompatibleDC)(HDC);
  HBITMAP(WINAPI* CreateDIBSection)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD);
  HGDIOBJ(WINAPI* SelectObject)(HDC, HGDIOBJ);
  BOOL(WINAPI* DeleteObject)(HGDIOBJ);
  BOOL(WINAPI* DeleteDC)(HDC);
  BOOL(WINAPI* BitBlt)(HDC, int, int, int, int, HDC, int, int, DWORD);
  BOOL(WINAPI* GdiFlush)();
};
GdiCalls gdi;

bool LoadGdi() {
  HMODULE m = LoadLibraryW(L"gdi32.dll");
  if (!m) return false;
  struct { void** slot; const char* name; } table[] = {
      {(void**)&gdi.CreateCompatibleDC, "CreateCompatibleDC"},
      {(void**)&gdi.CreateDIBSection, "CreateDIBSection"},
      {(void**)&gdi.SelectObject, "SelectObject"},
      {(void**)&gdi.DeleteObject, "DeleteObject"},
      {(void**)&gdi.DeleteDC, "DeleteDC"},
      {(void**)&gdi.BitBlt, "BitBlt"},
      {(void**)&gdi.GdiFlush, "GdiFlush"}};
  for (auto& t : table)
    if (!(*t.slot = (void*)GetProcAddress(m, t.name))) return false;
  return true;
}

struct Pixels {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  unsigned* bits = nullptr;
};

bool MakePixels(Pixels& p, int w, int h) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  p.dc = gdi.CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  p.bitmap = gdi.CreateDIBSection(p.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!p.dc || !p.bitmap) return false;
  p.bits = (unsigned*)bits;
  p.old = gdi.SelectObject(p.dc, p.bitmap);
  return true;
}

void FreePixels(Pixels& p) {
  if (p.old) gdi.SelectObject(p.dc, p.old);
  if (p.bitmap) gdi.DeleteObject(p.bitmap);
  if (p.dc) gdi.DeleteDC(p.dc);
}

long long Difference(const unsigned* a, const unsigned* b, int count) {
  long long sum = 0;
  for (int i = 0; i < count; i++)
    for (int shift = 0; shift < 24; shift += 8) {
      int d = (int)((a[i] >> shift) & 0xFF) - (int)((b[i] >> shift) & 0xFF);
      sum += d < 0 ? -d : d;
    }
  return sum;
}

const char* MatchIcon(HWND iconControl) {
  static const struct { WORD id; const char* name; } candidates[] = {
      {32513, "hand"}, {32514, "question"}, {32515, "exclamation"}, {32516, "asterisk"}};
  static bool haveGdi = LoadGdi();
  if (!haveGdi) return "unknown";
  RECT r;
  GetWindowRect(iconControl, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0 || w > 256 || h > 256) return "unknown";
  const char* found = "unknown";
  // The box may not have painted yet when it first shows: look again for a while.
  for (int attempt = 0; attempt < 40 * (int)Slowdown() && lstrcmpA(found, "unknown") == 0; attempt++) {
    if (attempt) Sleep(50);
    Pixels screen;
    if (!MakePixels(screen, w, h)) { FreePixels(screen); return "unknown"; }
    HDC desktop = GetDC(nullptr);
    gdi.BitBlt(screen.dc, 0, 0, w, h, desktop, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, desktop);
    gdi.GdiFlush();
    unsigned background = screen.bits[0];  // an icon's corner is transparent
    long long best = -1, second = -1;
    const char* bestName = nullptr;
    for (const auto& c : candidates) {
      Pixels mine;
      if (MakePixels(mine, w, h)) {
        for (int i = 0; i < w * h; i++) mine.bits[i] = background;
        DrawIconEx(mine.dc, 0, 0, LoadIconW(nullptr, MAKEINTRESOURCEW(c.id)), w, h, 0, nullptr, DI_NORMAL);
        gdi.GdiFlush();
        long long d = Difference(screen.bits, mine.bits, w * h);
        if (best < 0 || d < best) {
          second = best;
          best = d;
          bestName = c.name;
        } else if (second < 0 || d < second) {
          second = d;
        }
      }
      FreePixels(mine);
    }
    FreePixels(screen);
    // A clear winner: close to the rendering and far from every other candidate.
    if (bestName && best <= (long long)w * h * 12 && best * 4 < second) found = bestName;
  }
  return found;
}

// The screen's pixels of a control's client area (id 0: the whole window) into a BMP file.
bool Capture(HWND hwnd, int id, const std::wstring& file, std::string* why) {
  static bool haveGdi = LoadGdi();
  HWND c = ControlById(hwnd, id);
  if (!c) return (*why = "no control " + std::to_string(id), false);
  if (!haveGdi) return (*why = "no gdi32", false);
  RECT r;
  if (id == 0) {
    GetWindowRect(c, &r);
  } else {
    GetClientRect(c, &r);
    MapWindowPoints(c, nullptr, (POINT*)&r, 2);
  }
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return (*why = "nothing to capture", false);
  // What the program painted reaches the screen once Wine passes its window's pixels on
  // to the display, at a moment no other process sees: pictures are taken until two in a
  // row agree.
  Pixels p, q;
  bool ok = MakePixels(p, w, h) && MakePixels(q, w, h);
  bool settled = false;
  const size_t bytesOf = (size_t)w * h * 4;
  for (int attempt = 0; ok && !settled && attempt < 40 * (int)Slowdown(); attempt++) {
    if (attempt) Sleep(50);
    HDC desktop = GetDC(nullptr);
    gdi.BitBlt(q.dc, 0, 0, w, h, desktop, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, desktop);
    gdi.GdiFlush();
    settled = attempt > 0 && memcmp(p.bits, q.bits, bytesOf) == 0;
    memcpy(p.bits, q.bits, bytesOf);
  }
  if (ok && !settled) {
    *why = "the picture did not settle";
    ok = false;
  } else if (ok) {
    BITMAPFILEHEADER head = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = -h;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    DWORD bytes = (DWORD)w * h * 4;
    head.bfType = 0x4D42;
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = head.bfOffBits + bytes;
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    ok = f != INVALID_HANDLE_VALUE && WriteFile(f, &head, sizeof head, &done, nullptr) &&
         WriteFile(f, &info, sizeof info, &done, nullptr) &&
         WriteFile(f, p.bits, bytes, &done, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    if (!ok) *why = "cannot write " + Utf8(file);
  } else if (why->empty()) {
    *why = "no bitmap";
  }
  FreePixels(p);
  FreePixels(q);
  return ok;
}

HWND FocusOf() {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!childTid || !GetGUIThreadInfo(childTid, &info)) return nullptr;
  return info.hwndFocus;
}

Tracked* FindTracked(HWND hwnd) {
  for (auto& t : tracked)
    if (t.hwnd == hwnd) return &t;
  return nullptr;
}

Tracked& Track(HWND hwnd) {
  if (Tracked* t = FindTracked(hwnd)) return *t;
  tracked.push_back(Tracked{hwnd, 0, false, true, 0});
  return tracked.back();
}

// A Meter keeps its range and position as the words at 0 and 2 of its window bytes, which
// the system hands out without the program's help: readable while it is busy or held.
bool IsMeter(HWND c) { return ClassOf(c) == L"Meter"; }

std::string MeterState(HWND meter) {
  return "{\"range\":" + Num(GetWindowWord(meter, 0)) + ",\"pos\":" +
         Num(GetWindowWord(meter, 2)) + "}";
}

// Everything a test may look at: caption and controls for every window, and for message
// boxes the text, the icon and the buttons as well. Also the text that "on" matches.
std::string Describe(HWND hwnd, int seq, int times, std::wstring* matchText, bool* isBox) {
  std::wstring cls = ClassOf(hwnd);
  std::wstring caption = TextOf(hwnd);
  bool box = IsMessageBox(hwnd);
  *isBox = box;
  std::string rec = "{\"event\":\"window\",\"seq\":" + Num(seq) + ",\"again\":" +
                    Num(times - 1) + ",\"kind\":" +
                    Quote(box ? "msgbox" : cls == L"#32770" ? "dialog" : "window") +
                    ",\"class\":" + Quote(cls) + ",\"caption\":" + Quote(caption);
  *matchText = caption;

  HWND owner = GetWindow(hwnd, GW_OWNER);
  if (owner) {
    Tracked& o = Track(owner);
    if (!o.seq) o.seq = nextSeq++;
    rec += ",\"owner\":{\"seq\":" + Num(o.seq) + ",\"caption\":" + Quote(TextOf(owner)) + "}";
  } else {
    rec += ",\"owner\":null";
  }

  HWND focus = FocusOf();

  std::string controls = ",\"controls\":[";
  std::string buttons = ",\"buttons\":[";
  std::string focusId = "null";
  std::string defaultId = "null";  // the button drawn as the default one
  std::wstring boxText;
  const char* icon = "none";
  bool firstControl = true, firstButton = true;
  for (HWND c : ChildrenOf(hwnd)) {
    int id = GetWindowLongW(c, GWL_ID) & 0xFFFF;
    std::wstring ccls = ClassOf(c);
    std::wstring text = TextOf(c);
    LONG style = GetWindowLongW(c, GWL_STYLE);
    bool visible = IsWindowVisible(c) != FALSE;
    bool enabled = IsWindowEnabled(c) != FALSE;
    if (focus == c || (focus && GetParent(focus) == c)) focusId = Num(id);
    std::string ctl = "{\"id\":" + Num(id) + ",\"class\":" + Quote(ccls) + ",\"text\":" +
                      Quote(text) + ",\"style\":" + Num((unsigned long)style) +
                      ",\"visible\":" + (visible ? "true" : "false") +
                      ",\"enabled\":" + (enabled ? "true" : "false");
    if (IsButtonClass(ccls)) {
      LONG type = style & BS_TYPEMASK;
      if (type == BS_DEFPUSHBUTTON && visible) defaultId = Num(id);
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
          type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        DWORD_PTR state = 0;
        SendTimed(c, BM_GETCHECK, 0, 0, &state);
        ctl += ",\"checked\":" + Num((long long)state);
      } else if (box && visible && id >= IDOK && id <= IDCONTINUE && id != IDCLOSE) {
        buttons += (firstButton ? "" : ",") + Num(id);
        firstButton = false;
      }
    } else if (IsMeter(c)) {
      ctl += ",\"meter\":" + MeterState(c);
    }
    ctl += "}";
    controls += (firstControl ? "" : ",") + ctl;
    firstControl = false;
    if (visible && !text.empty()) *matchText += L"\n" + text;
    if (box && IsStaticClass(ccls)) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        // No icon handle: the box has no icon, whether or not the control is shown.
        DWORD_PTR handle = 0;
        if (SendTimed(c, STM_GETICON, 0, 0, &handle) && handle) icon = MatchIcon(c);
      } else if (id == 0xFFFF) {
        boxText = text;
      }
    }
  }
  rec += ",\"focus\":" + focusId + ",\"default\":" + defaultId;
  if (box) {
    rec += ",\"text\":" + Quote(boxText) + ",\"icon\":" + Quote(icon) + buttons + "]";
  }
  rec += controls + "]}";
  return rec;
}

// ---- acting on a window ------------------------------------------------------------------

// extra: more fields of the record (",\"name\":value..."), or "".
void EmitAction(int seq, const std::string& what, const char* by, bool ok,
                const std::string& why, const std::string& extra = std::string()) {
  std::string rec = "{\"event\":\"action\",\"seq\":" + Num(seq) + ",\"action\":" +
                    Quote(what) + ",\"by\":" + Quote(by) + ",\"ok\":" + (ok ? "true" : "false");
  if (!ok) rec += ",\"error\":" + Quote(why);
  Emit(rec + extra + "}");
}

// A control that a user could operate: present, visible and enabled.
HWND Operable(HWND hwnd, int id, std::string* why) {
  HWND c = ControlById(hwnd, id);
  if (!c) *why = "no control " + Num(id);
  else if (!IsWindowVisible(c)) *why = "control " + Num(id) + " is hidden";
  else if (!IsWindowEnabled(c)) *why = "control " + Num(id) + " is disabled";
  else return c;
  return nullptr;
}

bool Press(HWND hwnd, int id, std::string* why) {
  HWND c = Operable(hwnd, id, why);
  if (!c) return false;
  // Posted, not sent: the program may run for long inside the command and show boxes
  // that the driver has to answer meanwhile.
  return PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)c) != 0 ||
         (*why = "PostMessage failed", false);
}

// The answer to a window that no step answers. Returns the action text, or "" for none.
std::string DefaultAnswer(HWND hwnd, DefaultKind answer) {
  if (answer == DEFAULT_NONE) return "";
  static const int cancelOrder[] = {IDCANCEL, IDNO, IDABORT, IDOK, IDIGNORE, IDRETRY, IDYES};
  static const int okOrder[] = {IDOK, IDYES, IDRETRY, IDIGNORE, IDNO, IDCANCEL, IDABORT};
  const int* order = answer == DEFAULT_OK ? okOrder : cancelOrder;
  for (int i = 0; i < 7; i++) {
    std::string why;
    if (Operable(hwnd, order[i], &why) && Press(hwnd, order[i], &why))
      return "press " + Num(order[i]);
  }
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return "close";
}

// A key's state as the program's thread sees it (GetKeyState), set through the input
// state that its thread shares with ours for the moment. A key sent through the system's
// input instead would race with the window's focus: Wine sets every key back to the X
// server's state when a window gets the X focus, which may come a moment after the window
// became the foreground window, and on a slow machine that moment is long.
bool SetProgramKey(BYTE vk, bool down, std::string* why) {
  DWORD me = GetCurrentThreadId();
  if (!AttachThreadInput(me, childTid, TRUE))
    return (*why = "cannot share the program's input state: error " + Num(GetLastError()), false);
  BYTE keys[256];
  bool ok = GetKeyboardState(keys) != 0;
  if (ok) {
    keys[vk] = down ? (BYTE)(keys[vk] | 0x80) : (BYTE)(keys[vk] & ~0x80);
    ok = SetKeyboardState(keys) != 0;
  }
  if (ok) ok = ((GetKeyState(vk) & 0x8000) != 0) == down;
  AttachThreadInput(me, childTid, FALSE);
  if (!ok) *why = "cannot set the program's key state";
  return ok;
}

// The program's thread stops, so that messages posted meanwhile wait in its queue, in the
// order posted. SuspendThread only asks for the stop; reading the thread's context waits
// until it has happened.
bool HoldProgram(std::string* why) {
  if (held) return true;
  if (SuspendThread(childThread) == (DWORD)-1)
    return (*why = "cannot hold the program: error " + Num(GetLastError()), false);
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(childThread, &context);
  held = true;
  return true;
}

void ReleaseProgram() {
  if (held) ResumeThread(childThread);
  held = false;
}

// Waits until the Meter shows at least PERCENT of its range: it is visible (a hidden one
// keeps the position it last had) and has reached it. It is looked at every millisecond,
// but a busy machine may let the run go further before the hold takes: the hold's record
// tells where it took. A box over its window (which disables it) ends the wait: the run
// stopped short of that point.
bool AwaitMeter(HWND meter, int percent, std::string* why) {
  for (;;) {
    long long range = GetWindowWord(meter, 0), pos = GetWindowWord(meter, 2);
    if (IsWindowVisible(meter) && range > 0 && pos * 100 >= percent * range) return true;
    if (!IsWindow(meter)) return (*why = "the Meter went away", false);
    if (!IsWindowEnabled(GetAncestor(meter, GA_ROOT)))
      return (*why = "a box came up at " + Num(pos) + " of " + Num(range), false);
    if ((int)(GetTickCount() - deadline) >= 0)
      return (*why = "the Meter stayed below " + Num(percent) + "%", false);
    Sleep(1);
  }
}

// Steps that wait for the program's answer, which a held program cannot give.
bool NeedsAnswer(ActionKind k) {
  return k == ACT_SEND || k == ACT_REPORT || k == ACT_TYPE || k == ACT_KEYS ||
         k == ACT_CHECK || k == ACT_SHOW;
}

bool IsFinal(ActionKind k) { return k == ACT_PRESS || k == ACT_CLOSE || k == ACT_WAIT; }

// extra: fields that the step adds to its action record.
bool Perform(HWND hwnd, const Step& s, std::string* why, std::string* extra) {
  if (held && NeedsAnswer(s.kind)) return (*why = "the program is held", false);
  switch (s.kind) {
    case ACT_HOLD: {
      HWND meter = nullptr;
      if (s.percent >= 0) {
        meter = ControlById(hwnd, s.id);
        if (!meter) return (*why = "no control " + Num(s.id), false);
        ReleaseProgram();
        if (!AwaitMeter(meter, s.percent, why)) return false;
        // Wine passes the program's pixels on to the screen when its thread finds its
        // queue empty, and a held thread cannot: two messages answered in turn mean that
        // one such look came after the paint that followed the position just seen.
        for (int i = 0; i < 2; i++)
          if (!SendTimed(meter, WM_NULL, 0, 0, nullptr))
            return (*why = "the program did not look at its queue", false);
      }
      if (!HoldProgram(why)) return false;
      if (meter) *extra = ",\"meter\":" + MeterState(meter);
      return true;
    }
    case ACT_SEND: {
      HWND c = ControlById(hwnd, s.id);
      if (!c) return (*why = "no control " + Num(s.id), false);
      return SendTimed(c, s.msg, (WPARAM)s.wparam, (LPARAM)s.lparam, nullptr) ||
             (*why = "no answer", false);
    }
    case ACT_PRESS:
      return Press(hwnd, s.id, why);
    case ACT_CLICK: {
      bool ok = Press(hwnd, s.id, why);
      Sleep(250);
      return ok;
    }
    case ACT_CLOSE:
      return PostMessageW(hwnd, WM_CLOSE, 0, 0) != 0;
    case ACT_WAIT:
    case ACT_REPORT:
      return true;
    case ACT_CAPTURE:
      return Capture(hwnd, s.id, s.text, why);
    case ACT_SHOW: {
      HWND c = ControlById(hwnd, s.id);
      if (!c) return (*why = "no control " + Num(s.id), false);
      ShowWindow(c, s.text == L"1" ? SW_SHOW : SW_HIDE);
      return true;
    }
    case ACT_KEY:
      return SetProgramKey((BYTE)s.msg, s.text != L"up", why);
    case ACT_SLEEP:
      Sleep((DWORD)s.id);
      return true;
    case ACT_TYPE: {
      HWND c = Operable(hwnd, s.id, why);
      return c && SendTimed(c, WM_SETTEXT, 0, (LPARAM)s.text.c_str(), nullptr);
    }
    case ACT_KEYS: {
      HWND c = Operable(hwnd, s.id, why);
      if (!c || !SendTimed(c, WM_SETTEXT, 0, (LPARAM)L"", nullptr)) return false;
      for (wchar_t ch : s.text)
        if (!SendTimed(c, WM_CHAR, ch, 1, nullptr)) return (*why = "WM_CHAR failed", false);
      return true;
    }
    case ACT_CHECK: {
      HWND c = Operable(hwnd, s.id, why);
      return c && SendTimed(c, BM_SETCHECK, s.text == L"1" ? BST_CHECKED : BST_UNCHECKED, 0,
                            nullptr);
    }
    case ACT_AWAIT:
      while (GetFileAttributesW(s.text.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if ((int)(GetTickCount() - deadline) >= 0) return (*why = "no such file in time", false);
        Sleep(10);
      }
      return true;
    case ACT_DRIVE: {
      *why = DefineUnixDrive(s.text[0], Utf8(s.text.substr(1)), DRIVE_REMOVABLE);
      return why->empty();
    }
    case ACT_POST: {
      HWND c = ControlById(hwnd, s.id);
      if (!c) return (*why = "no control " + Num(s.id), false);
      return PostMessageW(c, s.msg, (WPARAM)s.wparam, (LPARAM)s.lparam) != 0;
    }
  }
  return false;
}

bool Matches(const Step& s, const std::wstring& text, bool box) {
  if ((s.kindFilter == ONLY_MSGBOX && !box) || (s.kindFilter == ONLY_DIALOG && box)) return false;
  return s.match.empty() || text.find(s.match) != std::wstring::npos;
}

// A window has become ready: report it, then answer it with the script's steps.
void Answer(Tracked& t, Script& script) {
  std::wstring matchText;
  bool box = false;
  Emit(Describe(t.hwnd, t.seq, t.times, &matchText, &box));
  for (;;) {
    bool stepsLeft = script.next < script.steps.size();
    if (!stepsLeft || !Matches(script.steps[script.next], matchText, box)) {
      // A box always gets the default answer, so that no box can block a test. Another
      // window gets it only when it first shows and the script is done; later it may be
      // in the middle of work (an owner enabled again when its box closed), and while
      // steps remain the script is waiting for it to change.
      if (box || (!stepsLeft && t.times == 1)) {
        std::string what = DefaultAnswer(t.hwnd, script.answer);
        if (!what.empty()) EmitAction(t.seq, what, "default", true, "");
      }
      return;
    }
    const Step& s = script.steps[script.next++];
    std::string why, extra;
    bool ok = Perform(t.hwnd, s, &why, &extra);
    EmitAction(t.seq, s.source, "script", ok, why, extra);
    if (!ok) {
      // A step that cannot be done is reported; the window then gets the default answer.
      std::string what = DefaultAnswer(t.hwnd, script.answer);
      if (!what.empty()) EmitAction(t.seq, what, "default", true, "");
      return;
    }
    if (IsFinal(s.kind)) return;
    if (!IsWindow(t.hwnd) || !IsWindowVisible(t.hwnd) || !IsWindowEnabled(t.hwnd)) {
      t.ready = false;  // the window went away or is covered: its next showing is an event
      return;
    }
    if (s.kind == ACT_REPORT && s.id == -1) {
      if (HWND owner = GetWindow(t.hwnd, GW_OWNER)) {
        Tracked& o = Track(owner);
        if (!o.seq) o.seq = nextSeq++;
        o.times++;
        std::wstring ownerText;
        bool ownerBox = false;
        Emit(Describe(owner, o.seq, o.times, &ownerText, &ownerBox));
      }
    } else if (s.kind == ACT_REPORT) {
      t.times++;
      Emit(Describe(t.hwnd, t.seq, t.times, &matchText, &box));
    }
  }
}

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM list) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == childPid) ((std::vector<HWND>*)list)->push_back(hwnd);
  return TRUE;
}

void Poll(Script& script) {
  std::vector<HWND> now;
  EnumWindows(CollectWindow, (LPARAM)&now);
  for (auto& t : tracked) t.present = false;
  for (HWND h : now) Track(h).present = true;
  for (auto i = tracked.begin(); i != tracked.end();) {
    if (!i->present || !IsWindow(i->hwnd)) {
      if (i->times) Emit("{\"event\":\"closed\",\"seq\":" + Num(i->seq) + "}");
      i = tracked.erase(i);
    } else {
      ++i;
    }
  }
  // Every window's state is taken before any is answered: a box answered at once would
  // otherwise enable its owner again before the owner was seen disabled, and the owner's
  // return would go unnoticed. Enumeration lists the topmost window first.
  std::vector<HWND> events;
  for (HWND h : now) {
    Tracked* t = FindTracked(h);
    if (!t) continue;  // destroyed since it was listed, and forgotten above
    bool ready = IsWindowVisible(h) && IsWindowEnabled(h);
    if (ready && !t->ready) events.push_back(h);
    t->ready = ready;
  }
  for (HWND h : events) {
    Tracked* t = FindTracked(h);
    if (!t || !IsWindow(h)) continue;
    t->times++;
    if (!t->seq) t->seq = nextSeq++;
    Answer(*t, script);
    ReleaseProgram();  // a hold lasts for one window's answer
  }
}

// ---- script ------------------------------------------------------------------------------

bool ParseNumber(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = strtoll(s.c_str(), &end, 0);
  return end && *end == '\0';
}

std::string NextWord(std::string& rest) {
  size_t i = rest.find_first_not_of(" \t");
  if (i == std::string::npos) { rest.clear(); return std::string(); }
  size_t j = rest.find_first_of(" \t", i);
  std::string word = rest.substr(i, j == std::string::npos ? std::string::npos : j - i);
  rest = j == std::string::npos ? std::string() : rest.substr(j + 1);
  return word;
}

bool ParseLine(const std::string& line, Script& script, std::string* why) {
  std::string rest = line;
  std::string word = NextWord(rest);
  if (word.empty() || word[0] == '#') return true;
  if (word == "mount") {
    // Before the program starts: a removable drive on a Unix folder.
    std::string letter = NextWord(rest);
    size_t start = rest.find_first_not_of(" \t");
    if (letter.size() != 1 || start == std::string::npos) return (*why = "mount needs LETTER FOLDER", false);
    *why = DefineUnixDrive((wchar_t)letter[0], rest.substr(start), DRIVE_REMOVABLE);
    return why->empty();
  }
  if (word == "timeout" || word == "default" || word == "cmdline" || word == "cwd" ||
      word == "env") {
    if (word == "timeout") {
      long long v;
      if (!ParseNumber(NextWord(rest), &v) || v <= 0) return (*why = "bad timeout", false);
      script.timeoutMs = (DWORD)(v * 1000);
    } else if (word == "default") {
      std::string a = NextWord(rest);
      if (a == "cancel") script.answer = DEFAULT_CANCEL;
      else if (a == "ok") script.answer = DEFAULT_OK;
      else if (a == "none") script.answer = DEFAULT_NONE;
      else return (*why = "default must be cancel, ok or none", false);
    } else if (word == "cmdline") {
      script.hasCmdline = true;
      script.cmdline = Wide(rest);
    } else if (word == "cwd") {
      script.cwd = Wide(rest);
    } else {
      size_t eq = rest.find('=');
      if (eq == std::string::npos || eq == 0) return (*why = "env needs NAME=VALUE", false);
      std::wstring name = Wide(rest.substr(0, eq)), value = Wide(rest.substr(eq + 1));
      SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    return true;
  }
  Step s;
  s.source = line;
  while (!s.source.empty() && (s.source.back() == ' ' || s.source.back() == '\t'))
    s.source.pop_back();
  if (word == "on") {
    // on "TEXT", on msgbox|dialog, or both: on msgbox "TEXT" (a dialog may show the
    // same text as a box, in its status line).
    size_t start = rest.find_first_not_of(" \t");
    if (start != std::string::npos && rest[start] != '"') {
      std::string kind = NextWord(rest);
      if (kind == "msgbox") s.kindFilter = ONLY_MSGBOX;
      else if (kind == "dialog") s.kindFilter = ONLY_DIALOG;
      else return (*why = "on needs \"TEXT\", msgbox or dialog", false);
      start = rest.find_first_not_of(" \t");
    }
    if (start != std::string::npos && rest[start] == '"') {
      size_t close = rest.find('"', start + 1);
      if (close == std::string::npos) return (*why = "on needs a closing quote", false);
      s.match = Wide(rest.substr(start + 1, close - start - 1));
      rest = rest.substr(close + 1);
    }
    word = NextWord(rest);
  }
  long long v = 0;
  auto needId = [&]() {
    if (!ParseNumber(NextWord(rest), &v)) return false;
    s.id = (int)v;
    return true;
  };
  if (word == "press" || word == "click") {
    s.kind = word == "press" ? ACT_PRESS : ACT_CLICK;
    if (!needId()) return (*why = word + " needs an id", false);
  } else if (word == "close") {
    s.kind = ACT_CLOSE;
  } else if (word == "wait") {
    s.kind = ACT_WAIT;
  } else if (word == "report") {
    s.kind = ACT_REPORT;
    std::string whose = NextWord(rest);
    if (whose == "owner") s.id = -1;
    else if (!whose.empty()) return (*why = "report takes nothing or owner", false);
  } else if (word == "sleep") {
    s.kind = ACT_SLEEP;
    if (!needId()) return (*why = "sleep needs milliseconds", false);
  } else if (word == "type" || word == "keys") {
    s.kind = word == "type" ? ACT_TYPE : ACT_KEYS;
    if (!needId()) return (*why = word + " needs an id", false);
    s.text = Wide(rest);  // the rest of the line, blanks included
  } else if (word == "capture") {
    s.kind = ACT_CAPTURE;
    if (!needId()) return (*why = "capture needs an id", false);
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) return (*why = "capture needs a file", false);
    s.text = Wide(rest.substr(start));
  } else if (word == "show") {
    s.kind = ACT_SHOW;
    if (!needId()) return (*why = "show needs an id", false);
    std::string state = NextWord(rest);
    if (state != "0" && state != "1") return (*why = "show needs 0 or 1", false);
    s.text = Wide(state);
  } else if (word == "key") {
    s.kind = ACT_KEY;
    long long vk;
    if (!ParseNumber(NextWord(rest), &vk)) return (*why = "key needs a virtual-key code", false);
    s.msg = (unsigned)vk;
    std::string how = NextWord(rest);
    if (how != "down" && how != "up") return (*why = "key needs down or up", false);
    s.text = Wide(how);
  } else if (word == "check") {
    s.kind = ACT_CHECK;
    if (!needId()) return (*why = "check needs an id", false);
    std::string state = NextWord(rest);
    if (state != "0" && state != "1") return (*why = "check needs 0 or 1", false);
    s.text = Wide(state);
  } else if (word == "drive") {
    // The disk in a removable drive changes: the drive is defined again on another folder.
    s.kind = ACT_DRIVE;
    std::string letter = NextWord(rest);
    size_t start = rest.find_first_not_of(" \t");
    if (letter.size() != 1 || start == std::string::npos) return (*why = "drive needs LETTER FOLDER", false);
    s.text = Wide(letter + rest.substr(start));
  } else if (word == "await") {
    s.kind = ACT_AWAIT;
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) return (*why = "await needs a file", false);
    s.text = Wide(rest.substr(start));
  } else if (word == "hold") {
    s.kind = ACT_HOLD;
    std::string id = NextWord(rest);
    if (!id.empty()) {
      long long percent;
      if (!ParseNumber(id, &v) || !ParseNumber(NextWord(rest), &percent) || percent < 0 ||
          percent > 100)
        return (*why = "hold takes nothing or ID PERCENT", false);
      s.id = (int)v;
      s.percent = (int)percent;
    }
  } else if (word == "post" || word == "send") {
    s.kind = word == "post" ? ACT_POST : ACT_SEND;
    long long m, w, l;
    if (!needId() || !ParseNumber(NextWord(rest), &m) || !ParseNumber(NextWord(rest), &w) ||
        !ParseNumber(NextWord(rest), &l))
      return (*why = word + " needs ID MSG WPARAM LPARAM", false);
    s.msg = (unsigned)m;
    s.wparam = w;
    s.lparam = l;
  } else {
    return (*why = "unknown action " + word, false);
  }
  script.steps.push_back(s);
  return true;
}

bool LoadScript(const wchar_t* path, Script& script) {
  if (lstrcmpW(path, L"-") == 0) return true;
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    EmitError("cannot open script " + Utf8(path));
    return false;
  }
  std::string data;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) data.append(buf, got);
  CloseHandle(f);
  size_t pos = 0;
  int lineNo = 0;
  while (pos <= data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lineNo++;
    std::string why;
    if (!ParseLine(line, script, &why)) {
      EmitError("script line " + Num(lineNo) + ": " + why);
      return false;
    }
    pos = end + 1;
  }
  return true;
}

// The usual quoting of one argument, so that the program's own splitting gives it back.
std::wstring QuoteArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

}  // namespace

int main() {
  startTick = GetTickCount();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int dash = 0;
  for (int i = 1; i < argc; i++)
    if (lstrcmpW(argv[i], L"--") == 0) { dash = i; break; }
  wchar_t record[MAX_PATH];
  if (!dash && GetEnvironmentVariableW(L"BRIVEL_RECORD", record, MAX_PATH) - 1 < MAX_PATH - 1) {
    std::string line = Utf8(GetCommandLineW());
    HANDLE f = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    if (f != INVALID_HANDLE_VALUE) {
      WriteFile(f, line.data(), (DWORD)line.size(), &done, nullptr);
      CloseHandle(f);
    }
    return 0;
  }
  if (!argv || dash < 1 || dash > 2 || dash + 1 >= argc) {
    EmitError("usage: brivel-driver [SCRIPT|-] -- PROGRAM [ARGS...]");
    return 0;
  }
  Script script;
  if (!LoadScript(dash == 2 ? argv[1] : L"-", script)) {
    Emit("{\"event\":\"exit\",\"code\":null,\"steps_left\":0}");
    return 0;
  }
  std::wstring program = argv[dash + 1];
  std::wstring cmdline = script.cmdline;
  if (!script.hasCmdline) {
    cmdline = QuoteArgument(program);
    for (int i = dash + 2; i < argc; i++) cmdline += L" " + QuoteArgument(argv[i]);
  }
  std::vector<wchar_t> cmd(cmdline.begin(), cmdline.end());
  cmd.push_back(L'\0');

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      script.cwd.empty() ? nullptr : script.cwd.c_str(), &si, &pi)) {
    EmitError("cannot start " + Utf8(program) + ": error " + Num(GetLastError()));
    Emit("{\"event\":\"exit\",\"code\":null,\"steps_left\":" +
         Num((long long)script.steps.size()) + "}");
    return 0;
  }
  childPid = pi.dwProcessId;
  childTid = pi.dwThreadId;
  childThread = pi.hThread;
  Emit("{\"event\":\"start\",\"pid\":" + Num(childPid) + ",\"cmdline\":" + Quote(cmdline) + "}");

  deadline = GetTickCount() + script.timeoutMs;
  bool killed = false;
  while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
    Poll(script);
    if ((int)(GetTickCount() - deadline) > 0) {
      Emit("{\"event\":\"timeout\",\"seconds\":" + Num(script.timeoutMs / 1000) + "}");
      TerminateProcess(pi.hProcess, 255);
      WaitForSingleObject(pi.hProcess, 5000);
      killed = true;
      break;
    }
  }
  for (auto& t : tracked)
    if (t.times) Emit("{\"event\":\"closed\",\"seq\":" + Num(t.seq) + "}");
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  Emit("{\"event\":\"exit\",\"code\":" + (killed ? std::string("null") : Num(code)) +
       ",\"steps_left\":" + Num((long long)(script.steps.size() - script.next)) + "}");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  LocalFree(argv);
  return 0;
}
