/*
 * Reports which window the user is working in, as a class name in the ANSI code page and a screen
 * rectangle. Each query starts from a blank result and fills in what Windows yields, so a missing
 * window still counts as success.
 */
#include "video_coding/codecs/h265/adapter/foreground_window.h"

#include <windows.h>

#include <array>
#include <new>

namespace ovx_engine {
namespace {

constexpr int kClassNameChars = 256;

class DesktopForegroundWindow final : public ForegroundWindowQuery {
 public:
  int32_t Query(ForegroundWindow* window) override {
    *window = ForegroundWindow{};
    HWND foreground = GetForegroundWindow();
    std::array<wchar_t, kClassNameChars> wide{};
    GetClassNameW(foreground, wide.data(), kClassNameChars);
    // Passing -1 as length counts the terminator too: a seven-letter ASCII name gives 8. With no
    // foreground window the zeroed buffer converts to an empty name.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      std::unique_ptr<char[]> ansi(new (std::nothrow) char[static_cast<size_t>(bytes)]());
      if (ansi == nullptr) return -3;
      WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, ansi.get(), bytes, nullptr, nullptr);
      window->class_name = ansi.get();
    }
    RECT rect{};
    if (foreground != nullptr && GetWindowRect(foreground, &rect)) {
      window->rect = H265WindowRect{rect.left, rect.top, rect.right, rect.bottom};
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<ForegroundWindowQuery> CreateSystemForegroundWindowQuery() {
  return std::make_unique<DesktopForegroundWindow>();
}

}  // namespace ovx_engine
