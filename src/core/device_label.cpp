#include "core/device_label.hpp"

#include <array>
#include <optional>

#include "core/utf8.hpp"

namespace sorvik {
namespace {

// A name and the header fragments that give it away; the first match wins.
struct Sign {
  std::string_view name;
  std::array<std::string_view, 3> fragments;
};

// iPads that ask for desktop pages say "Macintosh"; they are shown as Macs,
// which is what they claim to be.
constexpr std::array devices{
    Sign{"iPhone", {"iPhone", "iPod"}}, Sign{"iPad", {"iPad"}},       Sign{"Android", {"Android"}},
    Sign{"ChromeOS", {"CrOS"}},         Sign{"Windows", {"Windows"}}, Sign{"Mac", {"Macintosh", "Mac OS X"}},
    Sign{"Linux", {"Linux", "X11"}},
};

// Browsers built on another name that one too ("Chrome/" is in Edge's,
// Opera's and Samsung's headers, "Safari/" in nearly all), so the
// derived ones come first.
constexpr std::array browsers{
    Sign{"Edge", {"Edg/", "EdgA/", "EdgiOS/"}},         Sign{"Opera", {"OPR/", "OPT/", "OPiOS/"}},
    Sign{"Samsung Internet", {"SamsungBrowser/"}},      Sign{"Firefox", {"Firefox/", "FxiOS/"}},
    Sign{"Chrome", {"Chrome/", "CriOS/", "Chromium/"}}, Sign{"Safari", {"Safari/"}},
};

template <std::size_t count>
std::optional<std::string_view> first_match(std::string_view user_agent, const std::array<Sign, count>& signs) {
  for (const Sign& sign : signs) {
    for (const std::string_view fragment : sign.fragments) {
      if (!fragment.empty() && user_agent.find(fragment) != std::string_view::npos) return sign.name;
    }
  }
  return std::nullopt;
}

// The header's first word as text: up to the first space or slash, with
// control characters dropped, whole characters only, at most the limit.
std::string first_word(std::string_view user_agent) {
  const std::string text = to_valid_utf8(user_agent.substr(0, device_label_limit * 4));
  std::string word;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const char32_t character = next_code_point(text, position);
    if (character == ' ' || character == '/') {
      if (word.empty()) continue;
      break;
    }
    // C0, DEL and C1 controls, and the line and paragraph separators.
    if (character < 0x20 || (character >= 0x7F && character <= 0x9F) || character == 0x2028 || character == 0x2029) {
      continue;
    }
    if (word.size() + (position - start) > device_label_limit) break;
    word.append(text, start, position - start);
  }
  return word;
}

}  // namespace

std::string device_label(std::string_view user_agent) {
  const std::optional<std::string_view> device = first_match(user_agent, devices);
  const std::optional<std::string_view> browser = first_match(user_agent, browsers);
  if (device && browser) return std::string(*device) + " \u00B7 " + std::string(*browser);
  if (browser) return std::string(*browser);
  if (device) return std::string(*device);
  std::string word = first_word(user_agent);
  return word.empty() ? std::string("Unknown browser") : word;
}

}  // namespace sorvik
