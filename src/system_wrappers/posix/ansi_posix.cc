#include "system_wrappers/text_conversion.h"

namespace ovx_engine {

// Linux systems speak UTF-8 as their byte code page.
std::string WideToAnsiString(std::u16string_view text) { return WideToUtf8(text); }

}  // namespace ovx_engine
