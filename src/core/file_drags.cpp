/*
 * Translates drag events into offers to the shared state and events for the page, with std::visit
 * choosing the action by event type.
 */
#include "core/file_drags.hpp"

#include <cstdint>

#include "core/app_state.hpp"
#include "core/commands.hpp"

namespace sorvik {
namespace {

// What each kind of event does; picked by std::visit.
struct ActOnFileDrag {
  const App& app;
  Desktop& desktop;

  void operator()(const DragEnter&) const { desktop.emit(dragging_event, true); }
  // Entering has already told the page, so movement sends nothing.
  void operator()(const DragOver&) const {}
  void operator()(const DragLeave&) const { desktop.emit(dragging_event, false); }
  void operator()(const DragDrop& drop) const { offer_dropped_files(app, desktop, drop.paths); }
};

}  // namespace

void offer_dropped_files(const App& app, Desktop& desktop, std::span<const std::filesystem::path> paths) {
  std::uint64_t skipped = 0;
  for (const std::filesystem::path& path : paths) {
    if (!app.shared->offer_file(path)) ++skipped;
  }
  // Both events go out even when no path was given or none was refused; the count is then 0.
  desktop.emit(dragging_event, false);
  desktop.emit(skipped_event, skipped);
}

void handle_file_drag(const App& app, Desktop& desktop, const FileDragEvent& event) {
  std::visit(ActOnFileDrag{app, desktop}, event);
}

}  // namespace sorvik
