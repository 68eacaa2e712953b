/*
 * Runs start-up and saving against real files, with HOME and XDG_CONFIG_HOME pointed into a
 * temporary folder for each test. Text is put into the settings file directly or through
 * use_and_remember_folder, then read back both as raw bytes and through startup_folder, which
 * stands for the next start. The notice switch takes the same round trip through a separate file.
 * Failures are provoked by putting a folder or a plain file in the way, and the running state must
 * hold the new choice even then.
 */
#include "core/receive_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/app_state.hpp"
#include "core/notify_setting.hpp"
#include "core/status.hpp"
#include "platform/files.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempFolder;

// Gives a marker instead of failing, so a missing file shows up as an ordinary mismatch in the
// caller's EXPECT_EQ.
std::string read_bytes(const fs::path& path) {
  const auto content = read_whole_file(path);
  return content ? *content : "<unreadable>";
}

// A user whose HOME and configuration folder live in a temporary folder.
class ReceiveFolderTest : public ::testing::Test {
 protected:
  ReceiveFolderTest()
      : home_variable("HOME", temp.path().string()),
        config_variable("XDG_CONFIG_HOME", (temp / "config").string()),
        default_folder(temp / "Downloads" / "Sorvik"),
        settings(temp / "config" / "com.veltrane.sorvik" / "folder.txt") {}

  // Plants the exact bytes, making the parent folder first because the fixture leaves it absent. A
  // failed ASSERT in here ends only this helper, not the calling test.
  void remember(std::string_view text) {
    fs::create_directories(settings.parent_path());
    ASSERT_TRUE(write_whole_file(settings, text).ok());
  }

  // Must stay the first member: members are initialised in declaration order and the others all
  // build their values from its path. Destruction runs in reverse, so the folder outlives both
  // variables.
  TempFolder temp;
  ScopedEnvironment home_variable;
  ScopedEnvironment config_variable;
  fs::path default_folder;
  fs::path settings;
};

TEST_F(ReceiveFolderTest, FirstStartUsesDownloadsSorvikWithoutCreatingIt) {
  EXPECT_EQ(settings_file(), settings);
  const auto folder = startup_folder();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, default_folder);
  EXPECT_FALSE(fs::exists(*folder));
}

TEST_F(ReceiveFolderTest, DownloadsComesFromTheUserDirsFile) {
  // An ofstream does not create missing folders, so without this the file would silently not be
  // written.
  fs::create_directories(temp / "config");
  std::ofstream(temp / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                    << "XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n";
  // $HOME in the file resolves to the overridden HOME and "Sorvik" is appended, so
  // "$HOME/Hämtningar" gives temp/Hämtningar/Sorvik; the comment and the desktop entry are passed
  // over.
  EXPECT_EQ(*startup_folder(), temp / "Hämtningar" / "Sorvik");
}

TEST_F(ReceiveFolderTest, RememberedFolderIsUsedOnlyWhenItIsAnExistingFolder) {
  const fs::path chosen = temp / "chosen";
  fs::create_directory(chosen);
  std::ofstream(temp / "plain-file") << "x";
  struct Case {
    const char* label;
    std::string text;
    fs::path expected;
  };
  // The text is taken byte for byte, without trimming: the chosen path plus "\n" names a different
  // entry that does not exist, so the default is used.
  const Case cases[] = {
      {"exact path", chosen.string(), chosen},
      {"trailing line break", chosen.string() + "\n", default_folder},
      {"trailing blank", chosen.string() + " ", default_folder},
      {"byte-order mark", "\xEF\xBB\xBF" + chosen.string(), default_folder},
      {"deleted folder", (temp / "gone").string(), default_folder},
      {"a file, not a folder", (temp / "plain-file").string(), default_folder},
      {"empty file", "", default_folder},
      {"not UTF-8", chosen.string() + "\xff", default_folder},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    remember(item.text);
    const auto folder = startup_folder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, item.expected);
    EXPECT_EQ(read_bytes(settings), item.text) << "start-up never touches the settings file";
  }
}

TEST_F(ReceiveFolderTest, ChosenFolderIsUsedAtOnceAndRememberedForTheNextStart) {
  AppShared shared("c0de", default_folder);
  const fs::path chosen = temp / "new place";
  fs::create_directory(chosen);
  // Guards the next step: saving has to create the configuration folder itself.
  ASSERT_FALSE(fs::exists(settings.parent_path()));
  ASSERT_TRUE(use_and_remember_folder(shared, chosen).ok());
  EXPECT_EQ(shared.folder(), chosen);
  EXPECT_EQ(read_bytes(settings), chosen.string()) << "no line break, no byte-order mark";
  EXPECT_EQ(*startup_folder(), chosen);
  // Choosing it again rewrites the same text.
  ASSERT_TRUE(use_and_remember_folder(shared, chosen).ok());
  // An append instead of a replacement would leave the path in the file twice.
  EXPECT_EQ(read_bytes(settings), chosen.string());
}

TEST_F(ReceiveFolderTest, InvalidBytesAreRememberedAsReplacementCharacters) {
  AppShared shared("c0de", default_folder);
  // In UTF-8, 0xE9 opens a three-byte sequence that never continues here, so that one byte becomes
  // U+FFFD, stored as EF BF BD. The folder is never created, and the call still succeeds.
  ASSERT_TRUE(use_and_remember_folder(shared, temp / "caf\xe9").ok());
  EXPECT_EQ(read_bytes(settings), (temp / "caf").string() + "\xEF\xBF\xBD");
}

TEST_F(ReceiveFolderTest, FailuresKeepTheNewFolderForThisRunOnly) {
  AppShared shared("c0de", default_folder);
  const fs::path chosen = temp / "chosen";
  fs::create_directory(chosen);

  // A settings file that cannot be written (a folder in its place works even for root).
  fs::create_directories(settings);
  auto result = use_and_remember_folder(shared, chosen);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "The folder is used now but could not be remembered: Is a directory (os error 21)");
  EXPECT_EQ(shared.folder(), chosen);
  EXPECT_EQ(*startup_folder(), default_folder);

  // A configuration folder that cannot be created: its parent is a file.
  std::ofstream(temp / "blocker") << "x";
  // Overrides the fixture's value for the rest of this test. "blocker" is a regular file, so no
  // folder can be made beneath it.
  const ScopedEnvironment blocked_config("XDG_CONFIG_HOME", (temp / "blocker" / "config").string());
  // Puts the old folder back, so the last check shows what the second call did and not a leftover
  // of the first.
  shared.set_folder(default_folder);
  result = use_and_remember_folder(shared, chosen);
  ASSERT_FALSE(result.ok());
  // Failing to create the folder gives the bare system text, without the sentence that a failed
  // write puts before it.
  EXPECT_EQ(result.error().text, "Not a directory (os error 20)");
  EXPECT_EQ(shared.folder(), chosen);
}

// The notice switch lives in a file of its own beside folder.txt: turning it
// off and on leaves folder.txt byte for byte as it was, and the next start
// reads the choice back.
TEST_F(ReceiveFolderTest, NoticeSwitchIsRememberedBesideTheFolderFile) {
  const fs::path notify_file = settings.parent_path() / "notify.txt";
  EXPECT_EQ(notify_setting_file(), notify_file);
  EXPECT_TRUE(remembered_notify_setting()) << "on by default";
  // This folder need not exist, since only the bytes of the file are compared at the end.
  remember("/some/folder");
  App app{std::make_shared<AppShared>("c0de", default_folder), std::nullopt};

  ASSERT_TRUE(set_notify(app, false).ok());
  EXPECT_FALSE(app.shared->arrivals.enabled());
  // The window's snapshot must agree with the switch at once, without a restart.
  EXPECT_FALSE(status_at(app, std::nullopt, 1).notify);
  EXPECT_EQ(read_bytes(notify_file), "off");
  EXPECT_FALSE(remembered_notify_setting());
  ASSERT_TRUE(set_notify(app, true).ok());
  EXPECT_TRUE(app.shared->arrivals.enabled());
  EXPECT_TRUE(remembered_notify_setting());
  EXPECT_EQ(read_bytes(settings), "/some/folder");

  // Anything but exactly "off" leaves it on.
  for (const char* text : {"off\n", "OFF", "", "no"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(write_whole_file(notify_file, text).ok());
    EXPECT_TRUE(remembered_notify_setting());
  }
}

// A switch that cannot be remembered is still used for this run.
TEST_F(ReceiveFolderTest, NoticeSwitchFailuresKeepItForThisRun) {
  App app{std::make_shared<AppShared>("c0de", default_folder), std::nullopt};
  // Creates the configuration folder as well, so the step that fails is writing the file, not
  // making its parent.
  fs::create_directories(settings.parent_path() / "notify.txt");
  const Result<void> result = set_notify(app, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "The choice is used now but could not be remembered: Is a directory (os error 21)");
  EXPECT_FALSE(app.shared->arrivals.enabled());
  EXPECT_FALSE(fs::exists(settings)) << "folder.txt is not touched";
}

}  // namespace
}  // namespace sorvik
