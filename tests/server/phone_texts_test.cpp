// Texts between the phone and the computer over a real loopback connection:
// what the phone may send, what it is told, and what the poll carries.
#include "server/phone_texts.hpp"

#include <gtest/gtest.h>

#include "core/text_list.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

class PhoneTexts : public ServerFixture {
 protected:
  std::string post_text(std::string_view body, std::string_view code = test_code) const {
    return exchange("POST /" + std::string(code) + "/text HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + std::string(body));
  }

  std::vector<std::string> texts_from_phone() const {
    std::vector<std::string> texts;
    for (const SharedText& entry : shared_->texts_from_phone.copy()) texts.push_back(entry.text);
    return texts;
  }
};

TEST_F(PhoneTexts, RecordsWhatTheLimitsAllowAndRefusesTheRest) {
  const std::string at_limit(text_byte_limit, 'a');
  const std::string above_limit(text_byte_limit + 1, 'a');
  struct Case {
    std::string name;
    std::string body;
    std::string status;  // the refusal, or empty for 200
  };
  const Case cases[] = {
      {"one letter", "x", ""},
      {"a link", "https://example.org/a?b=c#d", ""},
      {"lines, tabs and other scripts", "Zeile 1\n\tстрока 2\r\n行 3 😀", ""},
      {"control and direction characters are text too", "a\x01\x1b[31m\u202egnp.exe", ""},
      {"exactly the limit", at_limit, ""},
      {"empty", "", "400 Bad Request"},
      {"one byte above the limit", above_limit, "413 Content Too Large"},
      {"a lone continuation byte", "a\x80z", "400 Bad Request"},
      {"a cut sequence", "\xe2\x82", "400 Bad Request"},
      {"an overlong slash", "\xc0\xaf", "400 Bad Request"},
      {"a surrogate", "\xed\xa0\x80", "400 Bad Request"},
  };
  std::vector<std::string> expected;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const std::string answer = post_text(item.body);
    if (item.status.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) << answer.substr(0, 80);
      EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"id\":" + std::to_string(expected.size() + 1) + "}"));
      expected.insert(expected.begin(), item.body);
    } else {
      EXPECT_EQ(answer, refusal(item.status));
    }
  }
  EXPECT_EQ(texts_from_phone(), expected);
}

TEST_F(PhoneTexts, AskForALengthAndTheCurrentCode) {
  EXPECT_EQ(exchange("POST " + under("text") + " HTTP/1.1\r\n\r\n"), refusal("411 Length Required"));
  EXPECT_EQ(post_text("hello", "0123456789abcdef0123456789abcdee"), refusal("404 Not Found"));
  EXPECT_EQ(exchange("GET " + under("text") + " HTTP/1.1\r\n\r\n"), refusal("404 Not Found"));
  EXPECT_EQ(exchange("POST " + under("text/") + " HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"), refusal("404 Not Found"));
  EXPECT_TRUE(texts_from_phone().empty());

  // A text sent before "New code" stays; the old code sends no more.
  ASSERT_TRUE(post_text("before").starts_with("HTTP/1.1 200 "));
  shared_->texts_to_phone.add("offered before");
  const std::string new_code = "fedcba9876543210fedcba9876543210";
  shared_->replace_code(new_code);
  EXPECT_EQ(post_text("after, old code"), refusal("404 Not Found"));
  EXPECT_TRUE(post_text("after, new code", new_code).starts_with("HTTP/1.1 200 "));
  EXPECT_EQ(texts_from_phone(), (std::vector<std::string>{"after, new code", "before"}));
  EXPECT_EQ(
      get("/" + new_code + "/list?texts=1"),
      expected_response("200 OK", "application/json", R"({"files":[],"texts":[{"id":1,"text":"offered before"}]})"));
}

TEST_F(PhoneTexts, AnExpectedBodyIsAskedForOnlyWithinTheLimit) {
  const std::string head = "POST " + under("text") + " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: ";
  EXPECT_EQ(exchange(head + std::to_string(text_byte_limit + 1) + "\r\n\r\n"), refusal("413 Content Too Large"));
  const std::string answer = exchange(head + "2\r\n\r\nhi");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << answer;
}

TEST_F(PhoneTexts, KeepsTheNewestHundredEachWay) {
  for (int number = 1; number <= 105; ++number) {
    ASSERT_TRUE(post_text("from the phone " + std::to_string(number)).starts_with("HTTP/1.1 200 "));
    shared_->texts_to_phone.add("to the phone " + std::to_string(number));
  }
  const std::vector<std::string> kept = texts_from_phone();
  ASSERT_EQ(kept.size(), text_count_limit);
  EXPECT_EQ(kept.front(), "from the phone 105");
  EXPECT_EQ(kept.back(), "from the phone 6");
  const std::vector<SharedText> offered = shared_->texts_to_phone.copy();
  ASSERT_EQ(offered.size(), text_count_limit);
  EXPECT_EQ(offered.front().text, "to the phone 105");
  EXPECT_EQ(offered.back().text, "to the phone 6");
}

TEST_F(PhoneTexts, ThePlainListStaysAsItWasAndTheExtendedOneCarriesTheTexts) {
  const std::string plain = expected_response("200 OK", "application/json", R"({"files":[]})");
  EXPECT_EQ(get(under("list")), plain);
  const std::uint64_t first = shared_->texts_to_phone.add("see https://example.org/\n\"quoted\" \\ \t");
  shared_->texts_to_phone.add("second");
  EXPECT_EQ(get(under("list")), plain);
  EXPECT_EQ(get(under("list?texts=0")), plain);
  EXPECT_EQ(get(under("list?texts=1")),
            expected_response("200 OK", "application/json",
                              R"({"files":[],"texts":[{"id":2,"text":"second"},)"
                              R"({"id":1,"text":"see https://example.org/\u000a\"quoted\" \\ \u0009"}]})"));
  shared_->texts_to_phone.remove(first);
  shared_->texts_to_phone.remove(99);
  EXPECT_EQ(get(under("list?t=5&texts=1")),
            expected_response("200 OK", "application/json", R"({"files":[],"texts":[{"id":2,"text":"second"}]})"));
}

TEST(SingleWebLink, OnlyOneWholeHttpLinkMayBeOpened) {
  struct Case {
    std::string_view text;
    bool is_link;
  };
  const Case cases[] = {
      {"https://example.org", true},
      {"http://192.168.1.20:8080/a/b?c=d&e#f", true},
      {"HTTPS://Example.org/Path", true},
      {"https://", false},
      {"https:///path", false},
      {"http://?q", false},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://example.org", false},
      {"https://example.org ", false},
      {"https://example.org\nhttps://other.org", false},
      {"https://example.org and more", false},
      {"https://exa\u202emple.org", false},
      {"https://example.org/\x7f", false},
      {"https://пример.рф", false},
      {"see https://example.org", false},
      {"", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(is_single_web_link(item.text), item.is_link);
  }
}

TEST(TextPreview, ShowsTheFirstThreeLinesEachCutTo160Characters) {
  const std::string long_line(200, 'y');
  const std::string long_cyrillic = [] {
    std::string text;
    for (int count = 0; count < 170; ++count) text += "ж";
    return text;
  }();
  std::string cyrillic_160;
  for (int count = 0; count < 160; ++count) cyrillic_160 += "ж";
  struct Case {
    std::string text;
    std::string lines;
    bool cut;
  };
  const Case cases[] = {
      {"one line", "one line", false},     {"a\nb\nc", "a\nb\nc", false},
      {"a\nb\nc\n", "a\nb\nc", false},     {"a\r\nb\rc\nd", "a\nb\nc", true},
      {"a\n\n\nd", "a\n\n", true},         {long_line + "\nnext", std::string(160, 'y') + "\nnext", true},
      {long_cyrillic, cyrillic_160, true}, {"", "", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.text.substr(0, 20));
    const TextPreview preview = text_preview(item.text);
    EXPECT_EQ(preview.lines, item.lines);
    EXPECT_EQ(preview.cut, item.cut);
  }
}

}  // namespace
}  // namespace sorvik::testing
