#pragma once
// A short name for the phone (or computer) behind a request, read from its
// User-Agent header, so the window can tell two phones apart.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvik {

// A label is never longer than this many bytes: it sits on one line of the
// window's narrow sidebar.
inline constexpr std::size_t device_label_limit = 40;

// "iPhone · Safari", "Android · Chrome", "Firefox", …: the device and the
// browser where the header names them. A header naming neither gives its
// first word, without control characters and cut to device_label_limit;
// an empty one gives "Unknown browser". The header is outside input: the
// result is plain UTF-8 text, to be shown as text.
std::string device_label(std::string_view user_agent);

}  // namespace sorvik
