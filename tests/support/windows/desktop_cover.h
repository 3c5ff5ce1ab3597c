#pragma once
// A window over the whole screen with a known picture on it, for the tests that capture the desktop: four
// vertical bars over the top three quarters, in kDesktopBars from left to right, and a black band over the
// bottom quarter.
#include <windows.h>

namespace ovx_test {

inline constexpr COLORREF kDesktopBars[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

// The bars and the band, into a client area of the given size.
inline void PaintBarsAndBand(HDC dc, const RECT& client) {
  for (int bar = 0; bar < 4; ++bar) {
    RECT r{client.right * bar / 4, 0, client.right * (bar + 1) / 4, client.bottom * 3 / 4};
    HBRUSH brush = CreateSolidBrush(kDesktopBars[bar]);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  RECT band{0, client.bottom * 3 / 4, client.right, client.bottom};
  FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// A topmost popup over the whole screen whose WM_PAINT is `paint` (which may call PaintBarsAndBand); painted
// once before it returns. Null when the window could not be made.
inline HWND CoverScreen(WNDPROC paint, const char* class_name) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = paint;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = class_name;
  RegisterClassA(&wc);
  HWND cover =
      CreateWindowExA(WS_EX_TOPMOST, class_name, "", WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                      GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, wc.hInstance, nullptr);
  if (cover != nullptr) UpdateWindow(cover);
  return cover;
}

}  // namespace ovx_test
