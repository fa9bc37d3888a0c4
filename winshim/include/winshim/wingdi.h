// The small part of GDI a control draws with: device contexts from BeginPaint and
// CreateCompatibleDC, rectangular clip regions, rectangles and single lines of text. Every drawing
// call is recorded (winshim/testing.h reads the record); on X11 a window's drawing also reaches
// the window, with a black pen, a white brush and the server's default font.
#pragma once
#include "winshim/windef.h"

QV_DECLARE_HANDLE(HRGN);
typedef void* HGDIOBJ;

// SelectClipRgn results
inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// Text alignment
inline constexpr UINT TA_NOUPDATECP = 0;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
BOOL DeleteObject(HGDIOBJ object);
// The region is copied into the context; a null region removes the clip.
int SelectClipRgn(HDC dc, HRGN region);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
UINT SetTextAlign(HDC dc, UINT align);  // the previous alignment, GDI_ERROR for a bad context
UINT GetTextAlign(HDC dc);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
// A context that draws nowhere (only the record sees it).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
