#pragma once
#include <string>
#include <string_view>

namespace ovx_engine {

// UTF-8 to UTF-16 for the system's wide-character interfaces; malformed bytes become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
// UTF-16 to the system's byte code page (the ANSI page on Windows, UTF-8 elsewhere).
std::string WideToAnsiString(std::u16string_view text);
// UTF-16 to UTF-8, on every system.
std::string WideToUtf8(std::u16string_view text);

}  // namespace ovx_engine
