/*
 * Carries out the window's commands on the shared state held by App and on the Desktop interface.
 * The two dialog commands return at once and finish in a callback, while the others give their
 * result directly. Texts live in two lists: sending and removing work on texts_to_phone, copying
 * and opening links on texts_from_phone, and whole_text reads either one.
 */
#include "core/commands.hpp"

#include "core/app_state.hpp"
#include "core/receive_folder.hpp"
#include "core/text_list.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

namespace sorvik {

void pick_files(const App& app, Desktop& desktop, CommandDone done) {
  // The dialog outlives this call: keep our own handle to the shared state.
  desktop.pick_files([shared = app.shared, done = std::move(done)](std::vector<DialogEntry> entries) {
    for (const DialogEntry& entry : entries) {
      if (!entry) return done(entry.error());
      // A file that is already offered, or no longer readable, is passed over silently.
      shared->offer_file(*entry);
    }
    // Also reached with an empty list, so a cancelled dialog counts as success.
    done({});
  });
}

void change_folder(const App& app, Desktop& desktop, CommandDone done) {
  desktop.pick_folder([shared = app.shared, done = std::move(done)](std::optional<DialogEntry> entry) {
    // Two layers to unwrap: an empty optional means cancelled, which is a success that changes
    // nothing; a present entry may still hold an error instead of a path.
    if (!entry) return done({});
    if (!*entry) return done(entry->error());
    done(use_and_remember_folder(*shared, **entry));
  });
}

void remove_file(const App& app, std::uint64_t id) { app.shared->remove_offered(id); }

Result<void> open_folder(const App& app, Desktop& desktop) {
  const std::filesystem::path folder = app.shared->folder();
  // The folder must exist before it can be opened. On failure the path is put in front of the
  // message and the original error code is kept.
  if (auto created = create_folders(folder); !created) {
    return Error{"Cannot create " + path_text(folder) + ": " + created.error().text, created.error().code};
  }
  return desktop.open_path(folder);
}

Result<void> open_website(Desktop& desktop) { return desktop.open_url(maker_website); }

Result<void> send_text(const App& app, std::string text) {
  if (text.empty()) return Error{"Type or paste a text first."};
  // The limit counts bytes, not characters, and a text of exactly text_byte_limit bytes is
  // accepted.
  if (text.size() > text_byte_limit) return Error{"The text is longer than 1 MiB."};
  if (!is_valid_utf8(text)) return Error{"The text is not valid UTF-8."};
  app.shared->texts_to_phone.add(std::move(text));
  return {};
}

void remove_text(const App& app, std::uint64_t id) { app.shared->texts_to_phone.remove(id); }

namespace {

constexpr const char* text_gone = "This text is no longer here.";

}  // namespace

Result<void> copy_text(const App& app, Desktop& desktop, std::uint64_t id) {
  const std::optional<SharedText> found = app.shared->texts_from_phone.find(id);
  if (!found) return Error{text_gone};
  return desktop.set_clipboard_text(found->text);
}

Result<void> open_text_link(const App& app, Desktop& desktop, std::uint64_t id) {
  const std::optional<SharedText> found = app.shared->texts_from_phone.find(id);
  if (!found) return Error{text_gone};
  // The phone chose this text: only a plain web link goes to the opener, never a path or a command.
  if (!is_single_web_link(found->text)) return Error{"Only a text that is one web link can be opened."};
  return desktop.open_url(found->text);
}

Result<std::string> whole_text(const App& app, std::uint64_t id, bool sent) {
  // The flag must match the list the id came from, since only that list is searched.
  const TextList& texts = sent ? app.shared->texts_to_phone : app.shared->texts_from_phone;
  std::optional<SharedText> found = texts.find(id);
  if (!found) return Error{text_gone};
  // The optional is a local result, so its text can be moved out.
  return std::move(found->text);
}

}  // namespace sorvik
