#include <windows.h>
// after windows.h
#include <shlwapi.h>

#include <string>

#include "system_wrappers/platform_file.h"
#include "system_wrappers/text_conversion.h"

namespace ovx_engine::platform {

const char kPathSeparator = '\\';
const size_t kMaxPath = MAX_PATH;

namespace {
std::wstring Wide(std::string_view utf8) {
  const std::u16string u16 = Utf8ToWide(utf8);
  return std::wstring(u16.begin(), u16.end());
}
}  // namespace

std::optional<std::string> CanonicalDirectory(std::string_view directory) {
  std::wstring wide = Wide(directory);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() >= MAX_PATH) return std::nullopt;
  wchar_t out[MAX_PATH] = {};
  if (!PathCanonicalizeW(out, wide.c_str())) return std::nullopt;
  const std::wstring_view result(out);
  return WideToUtf8(std::u16string(result.begin(), result.end()));
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

}  // namespace ovx_engine::platform
