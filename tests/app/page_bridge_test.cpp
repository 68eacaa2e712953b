// The page bridge as every shell uses it: message texts in, exactly one
// reply text out per message, matched by id, and events as texts.

#include "app/page_bridge.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "support/fake_desktop.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

using testing::FakeDesktop;
using testing::TempFolder;

// Runs a PageBridge over an App of its own and a fake desktop, and keeps the replies of each
// message in a separate list, so that a late or doubled reply shows up under the message that
// caused it.
class PageBridgeTest : public ::testing::Test {
 protected:
  // Sends one message; returns every reply posted for it so far.
  std::vector<std::string>& send(std::string_view message) {
    posted_.emplace_back();
    auto& replies = posted_.back();
    // The callback may run after send has returned, so it refers to the list inside posted_ and
    // not to a local copy. A caller can hold the returned reference and see a late reply appear in
    // it.
    bridge_.receive(message, [&replies](std::string reply) { replies.push_back(std::move(reply)); });
    return replies;
  }

  // A small file in the test's folder, for offering.
  std::filesystem::path file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = folder_ / name;
    // The stream is a temporary, closed at the end of this statement, so the content is written
    // out before the path is offered. Binary mode keeps the size exact: "12345" is five bytes.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // For commands that answer before receive returns. A command that waits for a dialog has no
  // reply yet and would fail here; use send for those. With no reply the result is an empty
  // string, so front() is never called on an empty list.
  std::string only_reply(std::string_view message) {
    const auto& replies = send(message);
    EXPECT_EQ(replies.size(), 1u) << message;
    return replies.empty() ? "" : replies.front();
  }

  // Members are built in this order and destroyed in reverse: the folder exists before the App
  // that is given its path, and the App and desktop before the bridge that is given both.
  TempFolder folder_;
  App app_{std::make_shared<AppShared>(std::string(32, 'a'), folder_.path()), std::nullopt};
  FakeDesktop desktop_;
  PageBridge bridge_{app_, desktop_};
  // Stable addresses: replies may come after later messages were sent.
  std::deque<std::vector<std::string>> posted_;
};

TEST_F(PageBridgeTest, EveryMessageGetsOneReplyWithItsId) {
  // One text covers a command that is missing or not a string, an id that is missing or not a
  // number, and input that is no object or no JSON at all. The id is still echoed where there is
  // one, even the string "8"; otherwise it is null.
  const std::string malformed = "Malformed command message";
  const struct {
    std::string message;
    nlohmann::json reply;
  } cases[] = {
      {R"({"id":1,"command":"new_code","args":null})", {{"id", 1}, {"result", nullptr}}},
      {R"({"id":2,"command":"remove_file","args":{"id":5}})", {{"id", 2}, {"result", nullptr}}},
      {R"({"id":3,"command":"open_everything","args":{}})", {{"id", 3}, {"error", "Unknown command: open_everything"}}},
      {R"({"id":4,"command":"remove_file","args":{"id":-1}})",
       {{"id", 4}, {"error", "Invalid arguments for remove_file: id must be an unsigned 64-bit integer"}}},
      {R"({"id":5,"command":"new_code","args":[1]})",
       {{"id", 5}, {"error", "Invalid arguments for new_code: expected an object"}}},
      {R"({"id":6,"command":7})", {{"id", 6}, {"error", malformed}}},
      {R"({"id":7})", {{"id", 7}, {"error", malformed}}},
      {R"({"id":"8","command":"status"})", {{"id", "8"}, {"error", malformed}}},
      {R"({"command":"status"})", {{"id", nullptr}, {"error", malformed}}},
      {R"([1,2])", {{"id", nullptr}, {"error", malformed}}},
      {"not json", {{"id", nullptr}, {"error", malformed}}},
      {"", {{"id", nullptr}, {"error", malformed}}},
  };
  for (const auto& entry : cases) {
    // Parsed values are compared, so key order and spacing do not count here; RepliesAreExactBytes
    // checks those.
    EXPECT_EQ(nlohmann::json::parse(only_reply(entry.message)), entry.reply) << entry.message;
  }
}

TEST_F(PageBridgeTest, StatusKeepsTheProgramsKeyOrder) {
  // ordered_json keeps the keys as they stand in the text. Plain nlohmann::json sorts them by
  // name, which would hide a change of order.
  const auto reply = nlohmann::ordered_json::parse(only_reply(R"({"id":9,"command":"status"})"));
  EXPECT_EQ(reply.at("id"), 9);
  std::vector<std::string> keys;
  for (const auto& item : reply.at("result").items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"link", "connected", "folder", "offered", "received", "firewall",
                                            "texts_received", "texts_sent", "transfers", "phones", "notify"}));
}

// The replies' bytes, written out by hand: compact, "id" first, and text
// that is not UTF-8 shown as U+FFFD.
TEST_F(PageBridgeTest, RepliesAreExactBytes) {
  // The id 18446744073709551615 is the largest unsigned 64-bit value. It must come back digit for
  // digit, which a detour through a double or a signed integer would spoil.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":1,"command":"new_code","args":null})", R"({"id":1,"result":null})"},
      {R"({"id":3,"command":"open_everything","args":{}})", R"({"id":3,"error":"Unknown command: open_everything"})"},
      {R"({"id":"8","command":"status"})", R"({"id":"8","error":"Malformed command message"})"},
      {R"({"id":18446744073709551615,"command":7})",
       R"({"id":18446744073709551615,"error":"Malformed command message"})"},
      {"not json", R"({"id":null,"error":"Malformed command message"})"},
  };
  for (const auto& [message, reply] : cases) EXPECT_EQ(only_reply(message), reply) << message;

  // Only the two ends are compared, because the folder's path between them differs from run to
  // run.
  const std::string status = only_reply(R"({"id":9,"command":"status"})");
  EXPECT_TRUE(status.starts_with(R"({"id":9,"result":{"link":null,"connected":false,"folder":")")) << status;
  EXPECT_TRUE(status.ends_with(
      R"(,"firewall":null,"texts_received":[],"texts_sent":[],"transfers":[],"phones":[],"notify":true},"version":1})"))
      << status;

  auto& dialog = send(R"({"id":10,"command":"pick_files","args":{}})");
  ASSERT_TRUE(desktop_.files_dialog);
  // The error holds quotes, a backslash, a tab and the lone byte 0xFF. The first three come back
  // as JSON escapes, the last as the three bytes EF BF BD.
  desktop_.files_dialog({Error{"Not a local file: \"a\\b\"\t\xff"}});
  ASSERT_EQ(dialog.size(), 1u);
  EXPECT_EQ(dialog.front(), "{\"id\":10,\"error\":\"Not a local file: \\\"a\\\\b\\\"\\t\xEF\xBF\xBD\"}");
}

// A poll that holds the current version gets the version alone; anything
// else (no version, an old one, one that is not a number, a changed
// snapshot) gets the whole snapshot with the version it now has.
TEST_F(PageBridgeTest, StatusAnswersWithTheVersionAloneOnlyWhileThePageHoldsTheCurrentSnapshot) {
  const auto first = nlohmann::json::parse(only_reply(R"({"id":1,"command":"status"})"));
  ASSERT_TRUE(first.contains("result")) << first;
  const std::uint64_t version = first.at("version").get<std::uint64_t>();
  const std::string seen = std::to_string(version);

  // The version 7 ahead shows that "seen" must equal the current version, not merely reach it. The
  // right digits inside a string do not count as a number either.
  const struct {
    std::string message;
    bool whole;
  } unchanged[] = {
      {R"({"id":2,"command":"status","args":{},"seen":)" + seen + "}", false},
      {R"({"id":3,"command":"status","args":{}})", true},
      {R"({"id":4,"command":"status","args":{},"seen":)" + std::to_string(version + 7) + "}", true},
      {R"({"id":5,"command":"status","args":{},"seen":")" + seen + R"("})", true},
      {R"({"id":6,"command":"status","args":{},"seen":-1})", true},
  };
  for (const auto& entry : unchanged) {
    const auto reply = nlohmann::json::parse(only_reply(entry.message));
    if (entry.whole) {
      EXPECT_EQ(reply.at("result"), first.at("result")) << entry.message;
      // The version is still the first one: polling by itself must not raise it.
      EXPECT_EQ(reply.at("version"), version) << entry.message;
      EXPECT_FALSE(reply.contains("same")) << entry.message;
    } else {
      // The id is fixed at 2 because one case alone expects the short answer; another such case
      // would need its own id here.
      EXPECT_EQ(reply, nlohmann::json({{"id", 2}, {"same", version}})) << entry.message;
    }
  }

  // A change reaches a page that held the old snapshot at its very next poll.
  ASSERT_TRUE(app_.shared->offer_file(file("photo.jpg", "12345")));
  const auto changed =
      nlohmann::json::parse(only_reply(R"({"id":7,"command":"status","args":{},"seen":)" + seen + "}"));
  ASSERT_TRUE(changed.contains("result")) << changed;
  EXPECT_EQ(changed.at("result").at("offered").size(), 1u);
  EXPECT_GT(changed.at("version").get<std::uint64_t>(), version);
  const std::string now_seen = std::to_string(changed.at("version").get<std::uint64_t>());
  // The old version gets the whole snapshot again, although the new one has just been sent: the
  // answer depends on what the message says it has seen, not on what was delivered before.
  EXPECT_TRUE(
      nlohmann::json::parse(only_reply(R"({"id":8,"command":"status","seen":)" + seen + "}")).contains("result"));
  EXPECT_EQ(nlohmann::json::parse(only_reply(R"({"id":9,"command":"status","seen":)" + now_seen + "}")),
            nlohmann::json({{"id", 9}, {"same", changed.at("version")}}));
}

// The injected script defines the bridge and then hands it the current
// snapshot, numbered like a poll's answer, so the next poll can be answered
// with the version alone.
TEST_F(PageBridgeTest, ThePageScriptCarriesTheBridgeAndTheCurrentSnapshot) {
  ASSERT_TRUE(app_.shared->offer_file(file("notes.txt", "abc")));
  const std::string script = bridge_.page_script();
  ASSERT_TRUE(script.starts_with(bridge_script()));
  // The extra 1 skips the single character that separates the bridge script from the delivery
  // call.
  const std::string delivery = script.substr(bridge_script().size() + 1);
  const std::string prefix = "window.sorvik._receive(";
  ASSERT_TRUE(delivery.starts_with(prefix) && delivery.ends_with(");")) << delivery;
  // Cuts the prefix from the front and the two characters ");" from the end, which leaves the
  // call's argument.
  const std::string argument = delivery.substr(prefix.size(), delivery.size() - prefix.size() - 2);
  // Parsed twice: the argument is a JSON string literal, and the text inside it is the message,
  // itself JSON.
  const auto message = nlohmann::json::parse(nlohmann::json::parse(argument).get<std::string>());
  const auto poll = nlohmann::json::parse(only_reply(R"({"id":1,"command":"status"})"));
  EXPECT_EQ(message.at("first"), poll.at("result"));
  EXPECT_EQ(message.at("first").at("offered").at(0).at("name"), "notes.txt");
  EXPECT_EQ(message.at("version"), poll.at("version"));
  const std::string seen = std::to_string(message.at("version").get<std::uint64_t>());
  EXPECT_TRUE(nlohmann::json::parse(only_reply(R"({"id":2,"command":"status","seen":)" + seen + "}")).contains("same"));
}

TEST_F(PageBridgeTest, ADialogAnswersLateWithItsOwnIdWhileOthersAnswerAtOnce) {
  auto& dialog = send(R"({"id":10,"command":"pick_files","args":{}})");
  // No reply may come while the dialog is open, not even an empty one.
  EXPECT_TRUE(dialog.empty());
  // Sent while message 10 still waits: an open dialog must not hold up other commands.
  EXPECT_EQ(nlohmann::json::parse(only_reply(R"({"id":11,"command":"new_code"})")).at("id"), 11);

  ASSERT_TRUE(desktop_.files_dialog);
  desktop_.files_dialog({Error{"Not a local file: sftp://host/a"}});
  ASSERT_EQ(dialog.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(dialog.front()),
            nlohmann::json({{"id", 10}, {"error", "Not a local file: sftp://host/a"}}));
}

TEST(PageBridgeTexts, EventsAndScriptsCarryAnyTextIntact) {
  EXPECT_EQ(nlohmann::json::parse(event_message("skipped", 2)), nlohmann::json({{"event", "skipped"}, {"payload", 2}}));
  const std::string message = event_message("dragging", "a \"quoted\" </script> \u2028 line");
  const std::string script = delivery_script(message);
  const std::string prefix = "window.sorvik._receive(";
  ASSERT_TRUE(script.starts_with(prefix)) << script;
  ASSERT_TRUE(script.ends_with(");")) << script;
  const std::string argument = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  // Reading the argument back as a JSON string must give the very message that went in, whatever
  // quotes, tags or line separators it holds.
  EXPECT_EQ(nlohmann::json::parse(argument).get<std::string>(), message);
}

TEST(PageBridgeTexts, EventsAndScriptsAreExactBytes) {
  EXPECT_EQ(event_message("skipped", 2), R"({"event":"skipped","payload":2})");
  // "names" comes before "over" although it was given second, since nlohmann::json sorts an
  // object's keys. The control character 0x01 is written as an escape.
  EXPECT_EQ(event_message("dragging", nlohmann::json{{"over", true}, {"names", {"a\"b", "\x01"}}}),
            R"({"event":"dragging","payload":{"names":["a\"b","\u0001"],"over":true}})");
  const std::string message = event_message("text", "a </script> \u2028\n line");
  EXPECT_EQ(message, "{\"event\":\"text\",\"payload\":\"a </script> \u2028\\n line\"}");
  // The message is escaped a second time as a string: its quotes gain a backslash, and the
  // newline, already \n in the message, becomes \\n. The tag and U+2028 pass through both steps
  // unchanged.
  EXPECT_EQ(delivery_script(message),
            "window.sorvik._receive(\"{\\\"event\\\":\\\"text\\\",\\\"payload\\\":\\\"a </script> \u2028\\\\n "
            "line\\\"}\");");
}

}  // namespace
}  // namespace sorvik
