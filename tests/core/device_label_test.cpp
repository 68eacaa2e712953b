// The device label the window shows for a phone, from real browsers'
// User-Agent headers, and what is left of a header that names no browser.
#include "core/device_label.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvik {
namespace {

// Many headers name several products, so the rows pin which name wins. Edge, Opera and Samsung
// Internet headers also carry Chrome and Safari, and Chrome's own also carries Safari, so the more
// specific name must be preferred. Devices overlap as well: Android headers can say Linux, and
// iPhone and iPad ones say "like Mac OS X". The last two rows name only a browser or only a
// device, and the label is then that one name without the dot.
TEST(DeviceLabel, NamesDeviceAndBrowserOfRealHeaders) {
  const struct {
    const char* user_agent;
    const char* label;
  } cases[] = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.4 Mobile/15E148 Safari/604.1",
       "iPhone \u00B7 Safari"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "CriOS/124.0.6367.88 Mobile/15E148 Safari/604.1",
       "iPhone \u00B7 Chrome"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "FxiOS/125.0 Mobile/15E148 Safari/605.1.15",
       "iPhone \u00B7 Firefox"},
      {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
       "Mobile/15E148 Safari/604.1",
       "iPad \u00B7 Safari"},
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile "
       "Safari/537.36",
       "Android \u00B7 Chrome"},
      {"Mozilla/5.0 (Linux; Android 14; SAMSUNG SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
       "SamsungBrowser/24.0 Chrome/117.0.0.0 Mobile Safari/537.36",
       "Android \u00B7 Samsung Internet"},
      {"Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0", "Android \u00B7 Firefox"},
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile "
       "Safari/537.36 EdgA/124.0.2478.64",
       "Android \u00B7 Edge"},
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile "
       "Safari/537.36 OPR/82.0.4227.77",
       "Android \u00B7 Opera"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
       "Safari/537.36 Edg/124.0.0.0",
       "Windows \u00B7 Edge"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
       "Safari/605.1.15",
       "Mac \u00B7 Safari"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0", "Linux \u00B7 Firefox"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
       "Safari/537.36",
       "ChromeOS \u00B7 Chrome"},
      {"Mozilla/5.0 (rv:125.0) Gecko/20100101 Firefox/125.0", "Firefox"},
      {"Mozilla/5.0 (Linux; Android 13)", "Android"},
  };
  for (const auto& item : cases) {
    // The trace lasts for one pass of the loop, so a failed row is reported with its own header,
    // and the rows after it still run.
    SCOPED_TRACE(item.user_agent);
    EXPECT_EQ(device_label(item.user_agent), item.label);
  }
}

// A header naming neither device nor browser gives its first word as plain
// text: no control characters, invalid bytes replaced, whole characters
// only and never more than the limit.
TEST(DeviceLabel, UnknownHeaderGivesItsFirstWordCut) {
  // 30 characters of two bytes make 60 bytes, text in which a cut by bytes can fall inside a
  // character.
  std::string accents;
  for (int count = 0; count < 30; ++count) accents += "\u00E9";  // two bytes each
  // The word ends at a slash, while control characters inside it are dropped without ending it,
  // and each invalid byte becomes one U+FFFD. The "bot" literal is split because its b would
  // otherwise be read as another hex digit of \xfe. In the last row the leading x shifts the
  // characters to odd offsets: with an even limit, x and limit - 2 bytes make limit - 1, and one
  // more character would go one byte over.
  const struct {
    std::string user_agent;
    std::string label;
  } cases[] = {
      {"curl/8.5.0", "curl"},
      {"Wget/1.21.3 (linux-gnu)", "Wget"},
      {"", "Unknown browser"},
      {"   /// ", "Unknown browser"},
      {"\x01\x02\t\n", "Unknown browser"},
      {"<script>alert(1)</script>", "<script>alert(1)<"},
      {"a\x1b[31mred\x7f\u0085\u2028z", "a[31mredz"},
      {"\xff\xfe"
       "bot",
       "\uFFFD\uFFFDbot"},
      {std::string(100000, 'x'), std::string(device_label_limit, 'x')},
      {accents, accents.substr(0, device_label_limit)},
      {"x" + accents, "x" + accents.substr(0, device_label_limit - 2)},
  };
  for (const auto& item : cases) {
    // Traces the label, not the header, because one header is 100000 bytes long and others hold
    // control characters.
    SCOPED_TRACE(item.label);
    EXPECT_EQ(device_label(item.user_agent), item.label);
  }
}

}  // namespace
}  // namespace sorvik
