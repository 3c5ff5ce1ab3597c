#pragma once
// Helpers every Windows capture back-end needs: letting go of a COM reference, and the system's wide text
// to and from UTF-8.
#include <string>
#include <string_view>

#include "system_wrappers/text_conversion.h"

namespace ovx_engine {

// Releases the reference, if any, and clears the pointer.
template <typename T>
void Release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// wchar_t is UTF-16 on Windows.
inline std::string Utf8(std::wstring_view text) {
  return WideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline std::wstring Wide(std::string_view text) {
  const std::u16string wide = Utf8ToWide(text);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace ovx_engine
