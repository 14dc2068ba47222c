// The Meter: the progress bar, filled in proportion to its position within its range,
// with the status text centred across it. Its range and position are two 16-bit values
// in the window bytes. A new position repaints it only when the picture changes: the fill
// moves by whole pixels and the text changes once per entry, while positions come every
// 64 KiB, and a paint costs more than unzipping those bytes.
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "ui/dialogs.h"
#include "ui/ui_state.h"
#include "unzip/io.h"

enum {
  RANGE_INDEX = 0,  // window-byte offsets
  POS_INDEX = 2,
  METER_BYTES = 4,
  STATUS_ROOM = 3 * 100,  // the status text in UTF-8; a longer one is cut
};

// What the last paint showed: the fill's right edge and the text.
static int paintedEdge = -1;
static char paintedText[STATUS_ROOM];
// The Meter's font, made at its first paint and released with the window.
static HFONT meterFont;

static void Repaint(HWND meter) {
  InvalidateRect(meter, 0, FALSE);
  UpdateWindow(meter);
}

// The fill's right edge in pixels for the current position and width.
static int FillEdge(HWND meter, int width) {
  int range = (int)SendMessageA(meter, MTM_GETRANGE, 0, 0);
  int pos = (int)SendMessageA(meter, MTM_GETPOS, 0, 0);
  return range == 0 ? 0 : width * pos / range;
}

static int ClientWidth(HWND meter) {
  RECT client;
  GetClientRect(meter, &client);
  return client.right;
}

// A 6-point font for the display's resolution, of whatever character set holds the names
// shown. The paint DC is on the display and has its resolution; a display DC of its own
// would cost more than the whole paint.
static HGDIOBJ SelectMeterFont(HDC dc) {
  if (!meterFont) {
    LOGFONTA font = {};
    font.lfHeight = GetDeviceCaps(dc, LOGPIXELSY) * -6 / 72;
    font.lfCharSet = DEFAULT_CHARSET;
    CopyText(font.lfFaceName, "MS Sans Serif", LF_FACESIZE);
    meterFont = CreateFontIndirectA(&font);
  }
  return meterFont ? SelectObject(dc, meterFont) : 0;
}

// The text is drawn twice, once clipped to the filled part in highlight colours and once
// to the rest in inverted ones, so the characters change colour where the fill ends.
static void PaintMeter(HWND meter) {
  FormatUnzipStatus(paintedText, STATUS_ROOM);
  static WCHAR text[WIDE_ROOM];
  ToWide(paintedText, text);
  int length = 0;
  while (text[length]) length++;

  PAINTSTRUCT paint;
  HDC dc = BeginPaint(meter, &paint);
  HGDIOBJ previous = SelectMeterFont(dc);
  COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  COLORREF highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  SetTextAlign(dc, TA_CENTER | TA_TOP);
  SetTextColor(dc, highlightText);
  SetBkColor(dc, highlight);

  RECT client;
  GetClientRect(meter, &client);
  int width = client.right, height = client.bottom;
  paintedEdge = FillEdge(meter, width);
  RECT filled = {0, 0, paintedEdge, height};
  int x = width / 2, y = 0;  // unmeasured text goes to the top edge
  SIZE size;
  if (GetTextExtentPoint32A(dc, "X", 1, &size)) {
    y = (height - size.cy) >> 2;
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, text, length, 0);
  }
  RECT rest = {filled.right < width ? filled.right : width, 0, width, height};
  SetTextColor(dc, highlight);
  SetBkColor(dc, highlightText);
  ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, text, length, 0);
  if (previous) SelectObject(dc, previous);
  EndPaint(meter, &paint);
}

// Whether a paint now would show another picture than the last one.
static int PictureChanged(HWND meter) {
  if (FillEdge(meter, ClientWidth(meter)) != paintedEdge) return 1;
  char text[STATUS_ROOM];
  FormatUnzipStatus(text, sizeof text);
  for (int i = 0; i < STATUS_ROOM; i++) {
    if (text[i] != paintedText[i]) return 1;
    if (!text[i]) break;
  }
  return 0;
}

static LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message & 0xFFFF) {
    case MTM_SETRANGE:
      SetWindowWord(meter, RANGE_INDEX, (WORD)wParam);
      Repaint(meter);
      return 0;
    case MTM_GETRANGE:
      return (WORD)GetWindowWord(meter, RANGE_INDEX);
    case MTM_SETPOS:
      SetWindowWord(meter, POS_INDEX, (WORD)wParam);
      if (PictureChanged(meter)) Repaint(meter);
      return 0;
    case MTM_GETPOS:
      return (WORD)GetWindowWord(meter, POS_INDEX);
    case WM_CREATE:
      SendMessageA(meter, MTM_SETRANGE, 100, 0);
      SendMessageA(meter, MTM_SETPOS, 50, 0);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_PAINT:
      PaintMeter(meter);
      return 0;
    case WM_DESTROY:
      if (meterFont) DeleteObject(meterFont);
      meterFont = 0;
      paintedEdge = -1;
      return 0;
  }
  return DefWindowProcA(meter, message, wParam, lParam);
}

void RegisterMeterClass(HINSTANCE module) {
  WNDCLASSA meterClass = {};
  meterClass.style = CS_HREDRAW | CS_VREDRAW;
  meterClass.lpfnWndProc = MeterWndProc;
  meterClass.cbWndExtra = METER_BYTES;
  meterClass.hInstance = module;
  meterClass.hCursor = LoadCursorA(0, IDC_ARROW);
  meterClass.lpszClassName = "Meter";
  RegisterClassA(&meterClass);
}
