// Texts between the phone and the computer over a real loopback connection:
// what the phone may send, what it is told, and what the poll carries.
#include "server/phone_texts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text_list.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

// Requests go through a real connection while the lists are read straight from the shared state,
// so a test can compare what the phone was told with what was kept.
class PhoneTexts : public ServerFixture {
 protected:
  // The length counts bytes, not characters, and an empty body still sends "Content-Length: 0",
  // which is a different case from a missing header.
  std::string post_text(std::string_view body, std::string_view code = test_code) const {
    return exchange("POST /" + std::string(code) + "/text HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + std::string(body));
  }

  // Keeps the order of copy(), newest first.
  std::vector<std::string> texts_from_phone() const {
    std::vector<std::string> texts;
    for (const SharedText& entry : shared_->texts_from_phone.copy()) texts.push_back(entry.text);
    return texts;
  }
};

TEST_F(PhoneTexts, RecordsWhatTheLimitsAllowAndRefusesTheRest) {
  // The two lengths around the limit: the first is still accepted, one byte more gets 413.
  const std::string at_limit(text_byte_limit, 'a');
  const std::string above_limit(text_byte_limit + 1, 'a');
  struct Case {
    std::string name;
    std::string body;
    std::string status;  // the refusal, or empty for 200
  };
  // Refused bodies are empty, too long or not valid UTF-8: "\xe2\x82" lacks its third byte,
  // "\xc0\xaf" spells "/" in two bytes, and "\xed\xa0\x80" encodes U+D800. Valid control and
  // direction characters are kept unchanged.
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
      // Ids count up from 1 in the order of acceptance: the first text is answered with {"id":1},
      // the fifth with {"id":5}.
      EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"id\":" + std::to_string(expected.size() + 1) + "}"));
      // Inserted at the front because the list is compared newest first.
      expected.insert(expected.begin(), item.body);
    } else {
      EXPECT_EQ(answer, refusal(item.status));
    }
  }
  // Also shows that no refused body left an entry.
  EXPECT_EQ(texts_from_phone(), expected);
}

TEST_F(PhoneTexts, AskForALengthAndTheCurrentCode) {
  EXPECT_EQ(exchange("POST " + under("text") + " HTTP/1.1\r\n\r\n"), refusal("411 Length Required"));
  // A wrong code gets the same 404 as an unknown path or method, so the answer does not tell which
  // part was wrong.
  EXPECT_EQ(post_text("hello", "0123456789abcdef0123456789abcdee"), refusal("404 Not Found"));
  EXPECT_EQ(exchange("GET " + under("text") + " HTTP/1.1\r\n\r\n"), refusal("404 Not Found"));
  EXPECT_EQ(exchange("POST " + under("text/") + " HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"), refusal("404 Not Found"));
  EXPECT_TRUE(texts_from_phone().empty());

  // A text sent before "New code" stays; the old code sends no more.
  ASSERT_TRUE(post_text("before").starts_with("HTTP/1.1 200 "));
  shared_->texts_to_phone.add("offered before");
  const std::string new_code = "fedcba9876543210fedcba9876543210";
  // Replacing the code changes who may ask, not what is stored: both text lists survive it.
  shared_->replace_code(new_code);
  EXPECT_EQ(post_text("after, old code"), refusal("404 Not Found"));
  EXPECT_TRUE(post_text("after, new code", new_code).starts_with("HTTP/1.1 200 "));
  EXPECT_EQ(texts_from_phone(), (std::vector<std::string>{"after, new code", "before"}));
  // The offered text has id 1 although "before" was already recorded from the phone: each
  // direction numbers its own texts.
  EXPECT_EQ(get("/" + new_code + "/list?texts_after=0"),
            expected_response("200 OK", "application/json",
                              R"({"files":[],"text_ids":[1],"texts":[{"id":1,"text":"offered before"}]})"));
}

TEST_F(PhoneTexts, AnExpectedBodyIsAskedForOnlyWithinTheLimit) {
  const std::string head = "POST " + under("text") + " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: ";
  // The refusal is the whole answer, with no "100 Continue" before it, so the phone is not asked
  // for a body that would be turned down.
  EXPECT_EQ(exchange(head + std::to_string(text_byte_limit + 1) + "\r\n\r\n"), refusal("413 Content Too Large"));
  // The body is sent along without waiting; the interim response must still come before the final
  // one.
  const std::string answer = exchange(head + "2\r\n\r\nhi");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << answer;
}

TEST_F(PhoneTexts, KeepsTheNewestHundredEachWay) {
  // Five more than the limit, so numbers 1 to 5 drop out and 6 is the oldest left in each list.
  for (int number = 1; number <= 105; ++number) {
    ASSERT_TRUE(post_text("from the phone " + std::to_string(number)).starts_with("HTTP/1.1 200 "));
    shared_->texts_to_phone.add("to the phone " + std::to_string(number));
  }
  const std::vector<std::string> kept = texts_from_phone();
  // Stops here on a wrong count, since front() and back() need a list that is not empty.
  ASSERT_EQ(kept.size(), text_count_limit);
  EXPECT_EQ(kept.front(), "from the phone 105");
  EXPECT_EQ(kept.back(), "from the phone 6");
  const std::vector<SharedText> offered = shared_->texts_to_phone.copy();
  ASSERT_EQ(offered.size(), text_count_limit);
  EXPECT_EQ(offered.front().text, "to the phone 105");
  EXPECT_EQ(offered.back().text, "to the phone 6");
}

TEST_F(PhoneTexts, ThePlainListStaysAsItWasAndThePollCarriesTheNewTexts) {
  const std::string plain = expected_response("200 OK", "application/json", R"({"files":[]})");
  EXPECT_EQ(get(under("list")), plain);
  const std::uint64_t first = shared_->texts_to_phone.add("see https://example.org/\n\"quoted\" \\ \t");
  shared_->texts_to_phone.add("second");
  // Only a texts_after with a valid number adds texts to the answer. An empty, non-numeric or
  // negative value counts as not given, even though two texts are on offer.
  for (const std::string_view query : {"", "?texts=1", "?texts_after=", "?texts_after=x", "?texts_after=-1"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(get(under("list" + std::string(query))), plain);
  }
  // The two arrays run in opposite directions: text_ids newest first, texts oldest first, so the
  // last text carried has the highest id and can serve as the next texts_after.
  EXPECT_EQ(get(under("list?texts_after=0")),
            expected_response("200 OK", "application/json",
                              R"({"files":[],"text_ids":[2,1],"texts":[{"id":1,"text":)"
                              R"("see https://example.org/\u000a\"quoted\" \\ \u0009"},{"id":2,"text":"second"}]})"));
  // Nothing lies above id 2, yet text_ids still names every offered text.
  EXPECT_EQ(get(under("list?texts_after=2")),
            expected_response("200 OK", "application/json", R"({"files":[],"text_ids":[2,1],"texts":[]})"));
  shared_->texts_to_phone.remove(first);
  // Removing an id that was never given out changes nothing.
  shared_->texts_to_phone.remove(99);
  // The parameter is found behind another one, and the removed id is gone from text_ids.
  EXPECT_EQ(get(under("list?t=5&texts_after=1")),
            expected_response("200 OK", "application/json",
                              R"({"files":[],"text_ids":[2],"texts":[{"id":2,"text":"second"}]})"));
}

// A poll of the page, read apart: every id offered, and the texts it carried.
struct Poll {
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> carried;
  std::size_t body_bytes = 0;
};

class PhoneTextPolls : public PhoneTexts {
 protected:
  // Sends one poll and takes its JSON apart, checking on the way that each carried text equals the
  // offered one. The text must therefore still be in the list when the answer is read.
  Poll poll(std::uint64_t after) const {
    const std::string answer = get(under("list?texts_after=" + std::to_string(after)));
    const std::size_t body = answer.find("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 80);
    // Without the blank line there is no body, and adding 4 to npos would wrap round to a wrong
    // position.
    if (body == std::string::npos) return {};
    const nlohmann::json list = nlohmann::json::parse(answer.substr(body + 4));
    // The 4 is the length of the blank line's "\r\n\r\n", so body_bytes counts the JSON alone.
    Poll parsed{list.at("text_ids").get<std::vector<std::uint64_t>>(), {}, answer.size() - body - 4};
    for (const nlohmann::json& text : list.at("texts")) {
      parsed.carried.push_back(text.at("id").get<std::uint64_t>());
      EXPECT_EQ(text.at("text").get<std::string>(), shared_->texts_to_phone.find(parsed.carried.back())->text);
    }
    return parsed;
  }
};

// Texts count with their quotes: 1 and 2 take 102 and poll_text_bytes - 198, which leaves 96
// bytes. Text 3 needs 302 and has to wait for the next poll.
TEST_F(PhoneTextPolls, CarryOnlyTextsAboveTheHeldIdWithinOneTextsWorth) {
  TextList& offered = shared_->texts_to_phone;
  offered.add(std::string(100, 'a'));                    // 1
  offered.add(std::string(poll_text_bytes - 200, 'b'));  // 2: with 1, just within
  offered.add(std::string(300, 'c'));                    // 3
  offered.add(std::string(text_byte_limit, 'd'));        // 4: a whole poll alone
  offered.add("e");                                      // 5
  struct Case {
    std::uint64_t after;
    std::vector<std::uint64_t> carried;
  };
  // A poll stops at the first text that does not fit instead of looking for a smaller one. After 0
  // the one-letter text 5 would fit, but carrying it would make the page ask above 5 next and miss
  // 3 and 4.
  const Case cases[] = {
      {0, {1, 2}}, {1, {2}}, {2, {3}}, {3, {4}}, {4, {5}}, {5, {}}, {99, {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.after);
    const Poll answer = poll(item.after);
    EXPECT_EQ(answer.ids, (std::vector<std::uint64_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(answer.carried, item.carried);
  }
  offered.remove(2);
  const Poll after_removal = poll(0);
  EXPECT_EQ(after_removal.ids, (std::vector<std::uint64_t>{5, 4, 3, 1}));
  // With 2 gone, 1 and 3 take 102 + 302 bytes and go together; the gap in the ids does not matter.
  EXPECT_EQ(after_removal.carried, (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(PhoneTextPolls, StaySmallWithAHundredLongestTexts) {
  for (std::size_t count = 0; count < text_count_limit; ++count) {
    // Neighbouring texts use different letters, so the comparison in poll() notices a text sent
    // under the wrong id.
    shared_->texts_to_phone.add(std::string(text_byte_limit, static_cast<char>('a' + count % 26)));
  }
  // What the page does: hold what came, ask for what is above it.
  constexpr std::size_t ids_bytes = 8 * text_count_limit;
  std::uint64_t after = 0;
  std::vector<std::uint64_t> held;
  // The limit on rounds ends the loop even if polls stop making progress.
  for (std::size_t round = 0; round < text_count_limit + 1 && held.size() < text_count_limit; ++round) {
    const Poll answer = poll(after);
    // Each text fills a poll alone. The assertion also guards the front() calls below.
    ASSERT_EQ(answer.carried.size(), 1u);
    EXPECT_LE(answer.body_bytes, poll_text_bytes + ids_bytes);
    held.push_back(answer.carried.front());
    after = answer.carried.front();
  }
  const std::vector<std::uint64_t> ids = poll(0).ids;
  // Ids come newest first and held was filled oldest first, so one is reversed. Equality means no
  // text was skipped or carried twice.
  EXPECT_EQ(std::vector<std::uint64_t>(ids.rbegin(), ids.rend()), held);
  // Once all are held, a poll carries the ids alone.
  const Poll idle = poll(after);
  EXPECT_TRUE(idle.carried.empty());
  // Ids 1 to 100 take 192 digits and 99 commas, and the JSON around them 37 bytes: 328 in all,
  // well under the 800 allowed.
  EXPECT_LE(idle.body_bytes, ids_bytes);
}

// Control characters go out as six-byte escapes: the bound holds for what
// is sent, and the texts still all arrive, a bound's worth at a time.
TEST_F(PhoneTextPolls, StayWithinTheBoundWhenEveryCharacterIsEscaped) {
  constexpr std::size_t text_bytes = 10 * 1024;
  constexpr std::size_t escaped_text_bytes = 6 * text_bytes;
  for (std::size_t count = 0; count < text_count_limit; ++count) {
    shared_->texts_to_phone.add(std::string(text_bytes, '\x01'));
  }
  constexpr std::size_t ids_bytes = 8 * text_count_limit;
  std::uint64_t after = 0;
  std::vector<std::uint64_t> held;
  for (std::size_t round = 0; round < text_count_limit + 1 && held.size() < text_count_limit; ++round) {
    SCOPED_TRACE(round);
    const Poll answer = poll(after);
    // An empty poll would leave after unchanged, and back() below needs an element.
    ASSERT_FALSE(answer.carried.empty());
    // Measured on the escaped bytes: a bound on the raw text would let through about six times as
    // much.
    EXPECT_LE(answer.body_bytes, poll_text_bytes + ids_bytes);
    // Each poll but the last is filled: one more text would not have fit.
    if (held.size() + answer.carried.size() < text_count_limit) {
      // The last poll is left out because it may be short simply for want of texts.
      EXPECT_GT(answer.body_bytes + escaped_text_bytes, poll_text_bytes);
    }
    held.insert(held.end(), answer.carried.begin(), answer.carried.end());
    // Carried ids rise, so the last one is the highest held.
    after = answer.carried.back();
  }
  const std::vector<std::uint64_t> ids = poll(0).ids;
  EXPECT_EQ(std::vector<std::uint64_t>(ids.rbegin(), ids.rend()), held);
}

// The whole text must be one http or https link with a host, in printable ASCII without spaces;
// the scheme may be in capitals.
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
      {"https://bank.test/pay/\u061c100//999", false},
      {"https://bank.test/pay/\u2066100//999", false},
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
    // Each "ж" is two bytes in UTF-8, so 160 characters are 320 bytes; a cut counted in bytes
    // would keep only 80 of them.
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
  // "\r\n" and a lone "\r" each end a line and come out as "\n". A line break at the very end
  // starts no fourth line, so "a\nb\nc\n" is not cut, while empty lines count towards the three. A
  // long line is shortened by itself: "next" still follows it.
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
    // True when anything was left out, be it further lines or the rest of a long one.
    EXPECT_EQ(preview.cut, item.cut);
  }
}

}  // namespace
}  // namespace sorvik::testing
