#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the conversions, used
// only by the Windows backends.

#include <string>
#include <string_view>

namespace sorvik {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace sorvik
