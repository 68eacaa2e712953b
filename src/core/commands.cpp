#include "core/commands.hpp"

#include "core/app_state.hpp"
#include "core/receive_folder.hpp"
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
    done({});
  });
}

void change_folder(const App& app, Desktop& desktop, CommandDone done) {
  desktop.pick_folder([shared = app.shared, done = std::move(done)](std::optional<DialogEntry> entry) {
    if (!entry) return done({});
    if (!*entry) return done(entry->error());
    done(use_and_remember_folder(*shared, **entry));
  });
}

void remove_file(const App& app, std::uint64_t id) { app.shared->remove_offered(id); }

Status open_folder(const App& app, Desktop& desktop) {
  const std::filesystem::path folder = app.shared->folder();
  if (auto created = create_folders(folder); !created) {
    return Error{"Cannot create " + path_text(folder) + ": " + created.error().text, created.error().code};
  }
  return desktop.open_path(folder);
}

Status open_website(Desktop& desktop) { return desktop.open_url(maker_website); }

}  // namespace sorvik
