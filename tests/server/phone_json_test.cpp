// The phone's JSON strings: what they escape, and the size a poll of texts
// is bounded by, which must be the size sent.
#include "server/phone_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace sorvik {
namespace {

TEST(JsonQuote, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain.txt", R"("plain.txt")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("\x00\x01\x1f\n\t", 5), R"("\u0000\u0001\u001f\u000a\u0009")"},
      {"\x7f/é😀", "\"\x7f/é😀\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(json_quote(text), quoted);
    // A poll of texts is bounded by this length, so it must be the length sent.
    EXPECT_EQ(json_quoted_size(text), quoted.size()) << quoted;
  }
}

}  // namespace
}  // namespace sorvik
