// The window commands, the command table and the drop handler over a fake
// desktop: dialogs answer when the test says so, the opener records its calls.

#include "core/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/file_drags.hpp"
#include "core/text_list.hpp"
#include "support/fake_desktop.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeDesktop;
using ::testing::IsEmpty;
using testing::TempFolder;

// Counts replies, so a command that answers twice or never is caught.
struct Replies {
  std::vector<CommandResult> results;
  CommandReply reply() {
    // The callback holds a pointer to this object, so a `Replies` must outlive the command it is
    // given to, also when the answer comes later from a dialog.
    return [this](CommandResult result) { results.push_back(std::move(result)); };
  }
};

class CommandsTest : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the content is on disk
  // before the path is returned. A folder named in `name` must exist already.
  fs::path make_file(const std::string& name, const std::string& content = "data") {
    const fs::path path = folder_ / name;
    std::ofstream(path) << content;
    return path;
  }

  std::vector<std::string> offered_names() const {
    std::vector<std::string> names;
    for (const OfferedFile& file : app_.shared->offered()) names.push_back(file.name);
    return names;
  }

  // For commands that answer before `run_command` returns. A command that opens a dialog would
  // leave no result here and hold a callback to a `Replies` that is gone, so those tests keep
  // their own. The default arguments are JSON null.
  CommandResult run(std::string_view name, const nlohmann::json& arguments = nullptr) {
    Replies replies;
    run_command(app_, desktop_, name, arguments, replies.reply());
    EXPECT_EQ(replies.results.size(), 1u) << name;
    // An expectation that fails does not end the function, so a missing reply becomes an error
    // instead of reading the front of an empty list.
    return replies.results.empty() ? CommandResult(Error{"no reply"}) : replies.results.front();
  }

  // `folder_` has to come first, since the members below build their paths from it. The two
  // variables point the settings into the temporary folder, so `change_folder` writes there and
  // not into the user's own settings. The receive folder is named but not created.
  TempFolder folder_;
  testing::ScopedEnvironment home_{"HOME", (folder_ / "home").string()};
  testing::ScopedEnvironment config_{"XDG_CONFIG_HOME", (folder_ / "config").string()};
  App app_{std::make_shared<AppShared>(std::string(32, 'a'), folder_ / "receive"), 52626};
  FakeDesktop desktop_;
};

// Names must match exactly, letter case included. Null arguments count as an empty object:
// `remove_file` then complains about the missing id, while a number or an array gets "expected an
// object". The id 18446744073709551616 is one above the largest 64-bit value. It is parsed from
// text because no C++ integer literal can hold it, and the JSON library stores it as a
// floating-point number. The switch takes true and false alone, not 0 or "false".
TEST_F(CommandsTest, RefusesUnknownNamesAndBadArgumentsBeforeAnyCommandRuns) {
  make_file("kept.txt");
  ASSERT_TRUE(app_.shared->offer_file(folder_ / "kept.txt"));
  const std::string code = app_.shared->code();
  const std::string bad_id = "Invalid arguments for remove_file: id must be an unsigned 64-bit integer";
  const struct {
    std::string name;
    nlohmann::json arguments;
    std::string error;
  } cases[] = {
      {"delete_everything", nullptr, "Unknown command: delete_everything"},
      {"Status", nullptr, "Unknown command: Status"},
      {"", nullptr, "Unknown command: "},
      {"new_code", 5, "Invalid arguments for new_code: expected an object"},
      {"remove_file", nlohmann::json::array({1}), "Invalid arguments for remove_file: expected an object"},
      {"remove_file", nullptr, bad_id},
      {"remove_file", nlohmann::json::object(), bad_id},
      {"remove_file", {{"id", "1"}}, bad_id},
      {"remove_file", {{"id", -1}}, bad_id},
      {"remove_file", {{"id", 1.5}}, bad_id},
      {"remove_file", {{"id", true}}, bad_id},
      {"remove_file", {{"id", nullptr}}, bad_id},
      {"remove_file", nlohmann::json::parse(R"({"id": 18446744073709551616})"), bad_id},
      {"set_notify", nullptr, "Invalid arguments for set_notify: on must be true or false"},
      {"set_notify", {{"on", 0}}, "Invalid arguments for set_notify: on must be true or false"},
      {"set_notify", {{"on", "false"}}, "Invalid arguments for set_notify: on must be true or false"},
  };
  for (const auto& c : cases) {
    const CommandResult result = run(c.name, c.arguments);
    ASSERT_FALSE(result) << c.name << " " << c.arguments;
    EXPECT_EQ(result.error().text, c.error) << c.name << " " << c.arguments;
  }
  // After all the refused calls, the offered file, the code and the notice switch are as before,
  // and nothing was opened or asked.
  EXPECT_THAT(offered_names(), ElementsAre("kept.txt"));
  EXPECT_EQ(app_.shared->code(), code);
  EXPECT_TRUE(app_.shared->arrivals.enabled());
  EXPECT_THAT(desktop_.opened, IsEmpty());
  EXPECT_FALSE(desktop_.files_dialog);
}

TEST_F(CommandsTest, RemoveFileTakesTheIdAndIgnoresUnknownOnes) {
  make_file("a.txt");
  make_file("b.txt");
  ASSERT_TRUE(app_.shared->offer_file(folder_ / "a.txt"));
  ASSERT_TRUE(app_.shared->offer_file(folder_ / "b.txt"));
  const std::uint64_t first = app_.shared->offered().front().id;

  // The largest 64-bit value passes the argument check but belongs to no file, so the command
  // succeeds and the list stays as it was.
  const CommandResult unknown = run("remove_file", {{"id", 18446744073709551615ull}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, "null");
  EXPECT_THAT(offered_names(), ElementsAre("a.txt", "b.txt"));

  // Extra keys are passed over, as the page may send more than a command needs.
  const CommandResult removed = run("remove_file", {{"id", first}, {"unused", 1}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, "null");
  EXPECT_THAT(offered_names(), ElementsAre("b.txt"));
}

TEST_F(CommandsTest, StatusAndNewCodeAnswerAtOnce) {
  const CommandResult snapshot = run("status", nlohmann::json::object());
  ASSERT_TRUE(snapshot);
  const auto json = nlohmann::json::parse(*snapshot);
  EXPECT_EQ(json["folder"], (folder_ / "receive").string());
  EXPECT_EQ(json["connected"], false);

  // Marks a phone as seen first, so that the 0 after `new_code` is a real change and not the
  // starting value.
  app_.shared->last_seen.store(now_secs());
  const std::string old_code = app_.shared->code();
  const CommandResult renewed = run("new_code");
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, "null");
  EXPECT_NE(app_.shared->code(), old_code);
  EXPECT_EQ(app_.shared->last_seen.load(), 0u);
}

TEST_F(CommandsTest, PickFilesOffersInDialogOrderAndRepliesWhenTheDialogCloses) {
  const fs::path a = make_file("a.txt");
  const fs::path b = make_file("b.txt");
  const fs::path c = make_file("c.txt");
  // b.txt is in the list already, so picking it again leaves it in first place; a.txt and c.txt
  // follow in the order of the dialog.
  ASSERT_TRUE(app_.shared->offer_file(b));

  Replies replies;
  run_command(app_, desktop_, "pick_files", nullptr, replies.reply());
  EXPECT_THAT(replies.results, IsEmpty()) << "the reply waits for the dialog";
  // The fake desktop keeps the command's callback here, and calling it stands for the user closing
  // the dialog.
  ASSERT_TRUE(desktop_.files_dialog);
  desktop_.files_dialog({a, b, c});

  ASSERT_EQ(replies.results.size(), 1u);
  ASSERT_TRUE(replies.results[0]);
  EXPECT_EQ(*replies.results[0], "null");
  EXPECT_THAT(offered_names(), ElementsAre("b.txt", "a.txt", "c.txt"));
}

TEST_F(CommandsTest, PickFilesCancelledChangesNothing) {
  Replies replies;
  run_command(app_, desktop_, "pick_files", nullptr, replies.reply());
  // An empty list stands for a cancelled dialog, which is a success and not an error.
  desktop_.files_dialog({});
  ASSERT_EQ(replies.results.size(), 1u);
  EXPECT_EQ(*replies.results[0], "null");
  EXPECT_THAT(offered_names(), IsEmpty());
}

TEST_F(CommandsTest, PickFilesStopsAtAnEntryThatIsNotALocalPath) {
  const fs::path a = make_file("a.txt");
  const fs::path c = make_file("c.txt");
  Replies replies;
  run_command(app_, desktop_, "pick_files", nullptr, replies.reply());
  // Entries are handled one by one: a.txt is offered before the bad entry is met and stays in the
  // list, c.txt is not reached, and the reply is the bad entry's own error.
  desktop_.files_dialog({a, Error{"Not a local file: sftp://host/b.txt"}, c});
  ASSERT_EQ(replies.results.size(), 1u);
  ASSERT_FALSE(replies.results[0]);
  EXPECT_EQ(replies.results[0].error().text, "Not a local file: sftp://host/b.txt");
  EXPECT_THAT(offered_names(), ElementsAre("a.txt"));
}

TEST_F(CommandsTest, ChangeFolderUsesAndRemembersTheChoice) {
  const fs::path chosen = folder_ / "chosen";
  fs::create_directory(chosen);

  Replies cancelled;
  run_command(app_, desktop_, "change_folder", nullptr, cancelled.reply());
  // The dialog has three outcomes: no value when cancelled, an entry holding an error, or an entry
  // holding a path. The first two must leave the folder as it was, and a cancel is still answered
  // as a success.
  desktop_.folder_dialog(std::nullopt);
  ASSERT_EQ(cancelled.results.size(), 1u);
  EXPECT_EQ(*cancelled.results[0], "null");
  EXPECT_EQ(app_.shared->folder(), folder_ / "receive");
  // Not even the settings folder exists yet, so the cancelled dialog wrote nothing.
  EXPECT_FALSE(fs::exists(folder_ / "config"));

  Replies refused;
  run_command(app_, desktop_, "change_folder", nullptr, refused.reply());
  desktop_.folder_dialog(DialogEntry(Error{"Not a local folder: smb://host/share"}));
  ASSERT_EQ(refused.results.size(), 1u);
  EXPECT_EQ(refused.results[0].error().text, "Not a local folder: smb://host/share");
  EXPECT_EQ(app_.shared->folder(), folder_ / "receive");

  Replies chosen_reply;
  run_command(app_, desktop_, "change_folder", nullptr, chosen_reply.reply());
  desktop_.folder_dialog(DialogEntry(chosen));
  ASSERT_EQ(chosen_reply.results.size(), 1u);
  EXPECT_EQ(*chosen_reply.results[0], "null");
  EXPECT_EQ(app_.shared->folder(), chosen);
  std::ifstream remembered(folder_ / "config" / "com.veltrane.sorvik" / "folder.txt");
  // Stream buffer iterators do not skip white space, so a newline after the path would make the
  // comparison fail. The extra parentheses keep the line from being read as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(remembered)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, chosen.string());
}

TEST_F(CommandsTest, OpenFolderCreatesTheFolderThenOpensIt) {
  const fs::path receive = folder_ / "receive";
  // The opener is set to fail before the first run; the folder has to be created before the opener
  // is called, and a failed opening does not undo that.
  desktop_.open_result = Error{"No application is registered as handling this file"};
  const CommandResult failed = run("open_folder");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "No application is registered as handling this file");
  EXPECT_TRUE(fs::is_directory(receive)) << "the folder stays although the opener failed";

  desktop_.open_result = {};
  const CommandResult opened = run("open_folder");
  ASSERT_TRUE(opened);
  // Two entries, because the failed attempt was a call too.
  EXPECT_THAT(desktop_.opened, ElementsAre(receive.string(), receive.string()));
}

TEST_F(CommandsTest, OpenFolderThatCannotBeCreatedNamesTheFolderAndTheSystemError) {
  make_file("plain-file");
  // A plain file stands where a parent folder is needed, so creating "inner" fails with the
  // system's error 20. The command then ends with that error and does not call the opener.
  app_.shared->set_folder(folder_ / "plain-file" / "inner");
  const CommandResult result = run("open_folder");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Cannot create " + (folder_ / "plain-file" / "inner").string() + ": Not a directory (os error 20)");
  EXPECT_THAT(desktop_.opened, IsEmpty());
}

TEST_F(CommandsTest, OpenWebsiteOpensTheMakersPage) {
  ASSERT_TRUE(run("open_website"));
  desktop_.open_result = Error{"Operation not supported"};
  const CommandResult failed = run("open_website");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Operation not supported");
  EXPECT_THAT(desktop_.opened, ElementsAre(maker_website, maker_website));
  // A search backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(std::string(maker_website).rfind("https://", 0), 0u);
}

TEST_F(CommandsTest, TextsGoToThePhoneWithinTheLimitsAndComeBackOnRemove) {
  struct Case {
    nlohmann::json arguments;
    std::string error;  // empty: accepted
  };
  // The limit counts bytes and is inclusive: a text of exactly `text_byte_limit` is accepted, one
  // byte more is refused. An empty text gets a message for the user, while a missing or wrongly
  // typed one gets the argument error.
  const Case cases[] = {
      {{{"text", "a link https://example.org"}}, ""},
      {{{"text", std::string(text_byte_limit, 'x')}}, ""},
      {{{"text", "Zeile 1\nстрока 2 😀"}}, ""},
      {{{"text", ""}}, "Type or paste a text first."},
      {{{"text", std::string(text_byte_limit + 1, 'x')}}, "The text is longer than 1 MiB."},
      {{{"text", 5}}, "Invalid arguments for send_text: text must be a string"},
      {nlohmann::json::object(), "Invalid arguments for send_text: text must be a string"},
  };
  for (const Case& item : cases) {
    const CommandResult result = run("send_text", item.arguments);
    if (item.error.empty()) {
      // Cuts the printed arguments to 60 bytes, so a failure does not print the whole megabyte.
      ASSERT_TRUE(result) << item.arguments.dump().substr(0, 60);
      EXPECT_EQ(*result, "null");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, item.error);
    }
  }
  // The newest text comes first: of the three accepted, the last one sent is at 0, the long one at
  // 1 and the link at 2. The refused ones left nothing behind.
  const std::vector<SharedText> sent = app_.shared->texts_to_phone.copy();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].text, "Zeile 1\nстрока 2 😀");
  EXPECT_EQ(sent[2].text, "a link https://example.org");

  // The status carries previews only: the first lines, never the megabyte.
  const nlohmann::json snapshot = nlohmann::json::parse(*run("status"));
  ASSERT_EQ(snapshot["texts_sent"].size(), 3u);
  EXPECT_EQ(snapshot["texts_sent"][0],
            (nlohmann::json{{"id", sent[0].id}, {"preview", "Zeile 1\nстрока 2 😀"}, {"cut", false}, {"link", false}}));
  // The long text is a single line, so its preview ends at `preview_line_length` and `cut` says
  // that there is more.
  EXPECT_EQ(snapshot["texts_sent"][1]["preview"], std::string(preview_line_length, 'x'));
  EXPECT_EQ(snapshot["texts_sent"][1]["cut"], true);
  // With `sent` true the id is looked up among the texts to the phone; the call in the next test
  // leaves it out and gets a text from the phone. The answer is the full text as a JSON string.
  EXPECT_EQ(*run("whole_text", {{"id", sent[1].id}, {"sent", true}}), nlohmann::json(sent[1].text).dump());

  ASSERT_TRUE(run("remove_text", {{"id", sent[1].id}}));
  // An unknown id is no error here, so removing a text that is already gone succeeds. An id of -1
  // is refused as a bad argument, and two of the three texts remain.
  ASSERT_TRUE(run("remove_text", {{"id", 999u}}));
  EXPECT_EQ(app_.shared->texts_to_phone.copy().size(), 2u);
  EXPECT_FALSE(run("remove_text", {{"id", -1}}));
}

TEST_F(CommandsTest, TextsFromThePhoneAreCopiedOrOpenedOnlyWhenAsked) {
  TextList& texts = app_.shared->texts_from_phone;
  const std::uint64_t link = texts.add("https://example.org/a?b=1");
  const std::uint64_t words = texts.add("see https://example.org\nline 2\nline 3\nline 4");
  // The address holds U+202E, which turns the direction of the characters after it, so what a
  // reader sees is not what would be opened. Such a text is not marked as a link.
  const std::uint64_t hidden = texts.add("https://example.org/\u202egpj.exe");
  const nlohmann::json snapshot = nlohmann::json::parse(*run("status"));
  EXPECT_EQ(snapshot["texts_received"],
            (nlohmann::json{
                {{"id", hidden}, {"preview", "https://example.org/\u202egpj.exe"}, {"cut", false}, {"link", false}},
                {{"id", words}, {"preview", "see https://example.org\nline 2\nline 3"}, {"cut", true}, {"link", false}},
                {{"id", link}, {"preview", "https://example.org/a?b=1"}, {"cut", false}, {"link", true}},
            }));
  // Receiving the texts and asking for the status must neither open anything nor touch the
  // clipboard.
  EXPECT_THAT(desktop_.opened, IsEmpty());
  EXPECT_EQ(desktop_.clipboard, "");

  ASSERT_TRUE(run("copy_text", {{"id", words}}));
  EXPECT_EQ(desktop_.clipboard, "see https://example.org\nline 2\nline 3\nline 4");
  ASSERT_TRUE(run("open_text_link", {{"id", link}}));
  EXPECT_THAT(desktop_.opened, ElementsAre("https://example.org/a?b=1"));
  // The command checks the text itself and does not rely on the page to offer the action for links
  // alone. The refused calls leave the opener's list at one entry.
  for (const std::uint64_t refused : {words, hidden}) {
    const CommandResult result = run("open_text_link", {{"id", refused}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Only a text that is one web link can be opened.");
  }
  EXPECT_EQ(desktop_.opened.size(), 1u);
  // Unlike removing, copying has nothing to work on when the id is unknown, so it answers with an
  // error.
  EXPECT_EQ(run("copy_text", {{"id", 77u}}).error().text, "This text is no longer here.");
  EXPECT_EQ(*run("whole_text", {{"id", words}}),
            nlohmann::json("see https://example.org\nline 2\nline 3\nline 4").dump());

  desktop_.clipboard = "from the clipboard\t😀";
  // The reply is JSON, so the tab comes back escaped, while the emoji stays as it is.
  EXPECT_EQ(*run("paste_text"), "\"from the clipboard\\t😀\"");
}

TEST_F(CommandsTest, DropOffersFilesInOrderAndCountsWhatWasSkipped) {
  const fs::path a = make_file("a.txt");
  const fs::path b = make_file("b.txt");
  fs::create_directory(folder_ / "folder");
  make_file("folder/inside.txt");
  const fs::path link_to_folder = folder_ / "folder-link";
  // The link is made to check that a folder reached through a link is skipped like the folder
  // itself.
  fs::create_directory_symlink(folder_ / "folder", link_to_folder);

  // Entering with a.txt offers nothing yet; had it done so, a.txt would stand before b.txt in the
  // list below.
  handle_file_drag(app_, desktop_, DragEnter{{a}});
  handle_file_drag(app_, desktop_, DragOver{});
  handle_file_drag(app_, desktop_, DragDrop{{b, folder_ / "folder", a, link_to_folder, folder_ / "missing"}});
  EXPECT_THAT(offered_names(), ElementsAre("b.txt", "a.txt"));

  using Event = std::pair<std::string, nlohmann::json>;
  // The three skipped entries are the folder, the link to it and the missing path. Moving over the
  // window sends no event, and the end of the drag is reported before the count.
  EXPECT_THAT(desktop_.events, ElementsAre(Event{"dragging", true}, Event{"dragging", false}, Event{"skipped", 3}));

  // Dropping an offered file again adds nothing and does not count as skipped.
  desktop_.events.clear();
  handle_file_drag(app_, desktop_, DragDrop{{a}});
  EXPECT_THAT(offered_names(), ElementsAre("b.txt", "a.txt"));
  // The count is sent after every drop, also when it is 0.
  EXPECT_THAT(desktop_.events, ElementsAre(Event{"dragging", false}, Event{"skipped", 0}));
}

TEST_F(CommandsTest, DragThatLeavesWithoutDropOffersNothing) {
  const fs::path a = make_file("a.txt");
  handle_file_drag(app_, desktop_, DragEnter{{a}});
  handle_file_drag(app_, desktop_, DragLeave{});
  using Event = std::pair<std::string, nlohmann::json>;
  // Leaving ends the drag without a count of skipped entries, since nothing was dropped.
  EXPECT_THAT(desktop_.events, ElementsAre(Event{"dragging", true}, Event{"dragging", false}));
  EXPECT_THAT(offered_names(), IsEmpty());
}

}  // namespace
}  // namespace sorvik
