#include <windows.h>

#include "system_wrappers/text_conversion.h"

namespace ovx_engine {

std::string WideToAnsiString(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int units = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, units, out.data(), n, nullptr, nullptr);
  return out.substr(0, out.find('\0'));
}

}  // namespace ovx_engine
