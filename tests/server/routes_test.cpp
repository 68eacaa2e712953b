// Every route and refusal over a real loopback connection, byte for byte.
#include "server/routes.hpp"

#include <gtest/gtest.h>

#include "platform/path_encoding.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

const std::string page = read_file(std::filesystem::path(SORVIK_PAGE_DIR) / "index.html");
const std::string style = read_file(std::filesystem::path(SORVIK_PAGE_DIR) / "phone.css");
const std::string script = read_file(std::filesystem::path(SORVIK_PAGE_DIR) / "phone.js");
const std::string code_text(test_code);

class Routes : public ServerFixture {};

TEST_F(Routes, AnswersEveryTargetExactly) {
  const std::string not_found = refusal("404 Not Found");
  const std::string empty_list = expected_response("200 OK", "application/json", R"({"files":[]})");
  const std::string html = expected_response("200 OK", "text/html; charset=utf-8", page);
  struct Case {
    std::string request_line;
    std::string response;
  };
  const Case cases[] = {
      {"GET /" + code_text + "/ HTTP/1.1", html},
      {"GET /" + code_text + "/?x=1 HTTP/1.1", html},
      {"GET /" + code_text + "/phone.css HTTP/1.1", expected_response("200 OK", "text/css; charset=utf-8", style)},
      {"GET /" + code_text + "/phone.js HTTP/1.1",
       expected_response("200 OK", "text/javascript; charset=utf-8", script)},
      {"GET /" + code_text + "/list HTTP/1.1", empty_list},
      {"GET /" + code_text + "/list?t=1 HTTP/1.1", empty_list},
      {"GET xyz/" + code_text + "/list HTTP/1.1", empty_list},
      {"GET /" + code_text + "/list anything", empty_list},
      {"GET /" + code_text + " HTTP/1.1", not_found},
      {"GET /" + code_text + "/list/ HTTP/1.1", not_found},
      {"GET /" + code_text + "/phone%2Ecss HTTP/1.1", not_found},
      {"GET /" + code_text + "/nothing HTTP/1.1", not_found},
      {"GET /" + code_text + "/file/ HTTP/1.1", not_found},
      {"GET /" + code_text + "/file/7 HTTP/1.1", not_found},
      {"GET /" + code_text + "/file/7/ HTTP/1.1", not_found},
      {"GET /" + code_text + "/file/-1 HTTP/1.1", not_found},
      {"GET /" + code_text + "/file/0x7 HTTP/1.1", not_found},
      {"GET /" + code_text + "/file/18446744073709551616 HTTP/1.1", not_found},
      {"GET /" + code_text + "/upload HTTP/1.1", not_found},
      {"HEAD /" + code_text + "/ HTTP/1.1", not_found},
      {"get /" + code_text + "/ HTTP/1.1", not_found},
      {"PUT /" + code_text + "/upload HTTP/1.1", not_found},
      {"POST /" + code_text + "/list HTTP/1.1", not_found},
      {"POST /" + code_text + "/Upload HTTP/1.1", not_found},
      {"GET /0123456789ABCDEF0123456789ABCDEF/ HTTP/1.1", not_found},
      {"GET /" + code_text.substr(1) + "/ HTTP/1.1", not_found},
      {"GET /" + code_text + "0/ HTTP/1.1", not_found},
      {"GET //list HTTP/1.1", not_found},
      {"GET /favicon.ico HTTP/1.1", not_found},
      {"GET / HTTP/1.1", not_found},
      {"GET  HTTP/1.1", not_found},
      {"GET /x/", refusal("400 Bad Request")},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.request_line);
    EXPECT_EQ(exchange(item.request_line + "\r\nHost: phone\r\n\r\n"), item.response);
  }
}

TEST_F(Routes, OnlyTheCurrentCodeMarksThePhoneAsSeen) {
  EXPECT_EQ(get("/0123456789ABCDEF0123456789ABCDEF/list"), refusal("404 Not Found"));
  EXPECT_EQ(get("//list"), refusal("404 Not Found"));
  EXPECT_EQ(shared_->last_seen.load(), 0u);

  const std::uint64_t before = now_secs();
  EXPECT_EQ(get(under("nothing")), refusal("404 Not Found"));
  EXPECT_GE(shared_->last_seen.load(), before);

  shared_->replace_code("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(shared_->last_seen.load(), 0u);
  EXPECT_EQ(get(under("list")), refusal("404 Not Found"));
  EXPECT_EQ(shared_->last_seen.load(), 0u);
  EXPECT_EQ(get("/fedcba9876543210fedcba9876543210/list"),
            expected_response("200 OK", "application/json", R"({"files":[]})"));
  EXPECT_GE(shared_->last_seen.load(), before);
}

TEST_F(Routes, FileListHoldsTheOfferedFilesInOrder) {
  write_file(temp_ / "a.txt", "abc");
  write_file(temp_ / "b.txt", "");
  ASSERT_TRUE(shared_->offer_file(temp_ / "a.txt"));
  ASSERT_TRUE(shared_->offer_file(temp_ / "b.txt"));
  EXPECT_EQ(get(under("list")),
            expected_response("200 OK", "application/json",
                              R"({"files":[{"id":1,"name":"a.txt","size":3},{"id":2,"name":"b.txt","size":0}]})"));

  shared_->remove_offered(1);
  shared_->remove_offered(2);
  // Every control character as \u00XX, the ones JSON has short escapes for too.
  const std::string names[] = {"a\"b\\c.txt", "tab\there.txt", "cr\rlf\n\b\f\x01.txt", "Привет.txt", "日本語.txt"};
  const std::string quoted[] = {R"("a\"b\\c.txt")", R"("tab\u0009here.txt")",
                                R"("cr\u000dlf\u000a\u0008\u000c\u0001.txt")", R"("Привет.txt")", R"("日本語.txt")"};
  std::string expected = R"({"files":[)";
  // Windows forbids '"', '\\' and control characters in names.
  constexpr bool names_are_bytes = fs::path::preferred_separator == '/';
  std::uint64_t id = 3;
  for (std::size_t index = names_are_bytes ? 0 : 3; index < std::size(names); ++index) {
    const fs::path path = temp_ / path_from_utf8(names[index]);
    write_file(path, "12345");
    ASSERT_TRUE(shared_->offer_file(path));
    if (expected.back() == '}') expected += ",";
    expected += R"({"id":)" + std::to_string(id++) + R"(,"name":)" + quoted[index] + R"(,"size":5})";
  }
  expected += "]}";
  EXPECT_EQ(get(under("list")), expected_response("200 OK", "application/json", expected));
}

// A client that waits for "100 Continue" hears it only from a route that
// takes its body, after every check that can refuse the body unread; each
// request here comes whole with its body, so an interim answer sent too
// early shows in the bytes.
TEST_F(Routes, OnlyARouteThatTakesTheBodyAsksForIt) {
  const std::string wait = "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nhi";
  const std::string empty_list = expected_response("200 OK", "application/json", R"({"files":[]})");
  const std::pair<std::string, std::string> cases[] = {
      {"POST /0123456789ABCDEF0123456789ABCDEF/text HTTP/1.1\r\n" + wait, refusal("404 Not Found")},
      {"POST " + under("list") + " HTTP/1.1\r\n" + wait, refusal("404 Not Found")},
      {"POST " + under("nothing") + " HTTP/1.1\r\n" + wait, refusal("404 Not Found")},
      {"GET " + under("list") + " HTTP/1.1\r\n" + wait, empty_list},
      {"GET " + under("upload") + " HTTP/1.1\r\n" + wait, refusal("404 Not Found")},
      {"POST " + under("upload?name=a&folder=..") + " HTTP/1.1\r\n" + wait, refusal("400 Bad Request")},
      {"POST " + under("upload?name=a&key=x&size=2&offset=0") + " HTTP/1.1\r\n" + wait, refusal("400 Bad Request")},
      {"POST " + under("text") + " HTTP/1.1\r\n" + wait,
       std::string(continue_response) + expected_response("200 OK", "application/json", R"({"id":1})")},
  };
  for (const auto& [request, response] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(request), response);
  }
}

TEST_F(Routes, OneRequestPerConnection) {
  // A second request on the same connection is never answered.
  const std::string twice = "GET " + under("list") + " HTTP/1.1\r\n\r\nGET " + under("list") + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(exchange(twice), expected_response("200 OK", "application/json", R"({"files":[]})"));
}

}  // namespace
}  // namespace sorvik::testing
