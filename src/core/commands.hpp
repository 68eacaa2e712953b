#pragma once
// The window commands that wait for a dialog or reach the desktop, and the
// Desktop interface they use. Each window shell implements Desktop
// (src/shell/gtk/desktop.hpp, src/shell/windows/desktop.hpp); tests use a
// fake. Nothing here includes a toolkit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace sorvik {

struct App;

// The maker's web page, opened by `open_website`. The window page labels its
// button with this address's domain.
inline constexpr const char* maker_website = "https://veltrane.com/sorvik";

// One entry chosen in a native dialog: a local path, or the dialog's text
// when the entry is not a local path.
using DialogEntry = Result<std::filesystem::path>;

// What the commands and the drop handler need of the desktop. Every member
// is called on the event-loop thread; the dialog callbacks run there too.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Sends a named event with a JSON payload to the page. Fire and forget: a
  // page that is not loaded simply misses it.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Shows the open-file dialog allowing several files and returns at once.
  // `done` gets the entries in dialog order; none when cancelled.
  virtual void pick_files(std::function<void(std::vector<DialogEntry>)> done) = 0;

  // Shows the folder dialog and returns at once; `done` gets the entry, or
  // none when cancelled.
  virtual void pick_folder(std::function<void(std::optional<DialogEntry>)> done) = 0;

  // Opens a path or a URL with the system's default handler.
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  virtual Result<void> open_url(const std::string& url) = 0;

  // The system clipboard's text as UTF-8; empty when it holds no text.
  virtual Result<std::string> clipboard_text() = 0;
  // Puts UTF-8 text on the system clipboard.
  virtual Result<void> set_clipboard_text(const std::string& text) = 0;
};

// Called once when a dialog command has finished.
using CommandDone = std::function<void(Result<void>)>;

// Offers the chosen files in dialog order. An entry that is not a local path
// stops it with the dialog's text; files offered before it stay offered.
void pick_files(const App& app, Desktop& desktop, CommandDone done);

// Uses and remembers the chosen folder (see use_and_remember_folder).
void change_folder(const App& app, Desktop& desktop, CommandDone done);

// Removes the offered file with this id; an unknown id changes nothing.
void remove_file(const App& app, std::uint64_t id);

// Creates the receive folder (and its parents) and opens it.
Result<void> open_folder(const App& app, Desktop& desktop);

// Opens the maker's web page in the default browser.
Result<void> open_website(Desktop& desktop);

// Texts. The window offers a text to the phone (refused when empty or above
// the text limit) and takes one back; it copies a text from the phone to the
// clipboard, or opens it when the whole text is one web link; "Paste" reads
// the clipboard. Nothing is copied or opened but on the user's click.
Result<void> send_text(const App& app, std::string text);
void remove_text(const App& app, std::uint64_t id);
Result<void> copy_text(const App& app, Desktop& desktop, std::uint64_t id);
Result<void> open_text_link(const App& app, Desktop& desktop, std::uint64_t id);
// The whole text from the phone (`sent` false) or offered to it (`sent` true).
Result<std::string> whole_text(const App& app, std::uint64_t id, bool sent);

}  // namespace sorvik
