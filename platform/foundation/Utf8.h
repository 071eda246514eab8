#pragma once
// UTF-8 validation: overlong forms, surrogates and values past U+10FFFF are
// not UTF-8.
#include <string_view>

namespace foundation {

bool isValidUtf8(std::string_view text);

}  // namespace foundation
