// The Meter: the progress bar, filled in proportion to its position within its range,
// with the status text centred across it. Its range and position are two 16-bit values
// in the window bytes; it keeps nothing else between paints.
#include "platform/text.h"
#include "ui/dialogs.h"
#include "ui/ui_state.h"
#include "unzip/io.h"

enum {
  RANGE_INDEX = 0,  // window-byte offsets
  POS_INDEX = 2,
  METER_BYTES = 4,
  STATUS_ROOM = 100,  // the status text; a longer one is cut
};

static void Repaint(HWND meter) {
  InvalidateRect(meter, 0, FALSE);
  UpdateWindow(meter);
}

// A 6-point font for the display's resolution, made for this paint only. Returns the
// font it replaced in the paint DC, or null when none was made. The paint DC is on the
// display and has its resolution; a display DC of its own per paint would cost more than
// the whole paint.
static HGDIOBJ SelectMeterFont(HDC dc) {
  LOGFONTA font = {};
  font.lfHeight = GetDeviceCaps(dc, LOGPIXELSY) * -6 / 72;
  font.lfCharSet = SHIFTJIS_CHARSET;
  CopyText(font.lfFaceName, "MS Sans Serif", LF_FACESIZE);
  HFONT made = CreateFontIndirectA(&font);
  return made ? SelectObject(dc, made) : 0;
}

static void RestoreMeterFont(HDC dc, HGDIOBJ previous) {
  if (previous) DeleteObject(SelectObject(dc, previous));
}

// The text is drawn twice, once clipped to the filled part in highlight colours and once
// to the rest in inverted ones, so the characters change colour where the fill ends.
static void PaintMeter(HWND meter) {
  int range = (int)SendMessageA(meter, MTM_GETRANGE, 0, 0);
  int pos = (int)SendMessageA(meter, MTM_GETPOS, 0, 0);
  if (range == 0) {
    range = 1;
    pos = 0;
  }
  char text[STATUS_ROOM];
  FormatUnzipStatus(text, sizeof text);
  int length = (int)TextLength(text);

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
  RECT filled = {0, 0, width * pos / range, height};
  int x = width / 2, y = 0;  // unmeasured text goes to the top edge
  SIZE size;
  if (GetTextExtentPoint32A(dc, "X", 1, &size)) {
    y = (height - size.cy) >> 2;
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, text, length, 0);
  }
  RECT rest = {filled.right < width ? filled.right : width, 0, width, height};
  SetTextColor(dc, highlight);
  SetBkColor(dc, highlightText);
  ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, text, length, 0);
  RestoreMeterFont(dc, previous);
  EndPaint(meter, &paint);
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
      Repaint(meter);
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
