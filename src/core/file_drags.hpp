#pragma once
// File drags from other programs over the window, as each shell reports them,
// and the handler that offers dropped files and tells the page through
// `dragging` and `skipped`. Drags are the only thing the window reports.

#include <filesystem>
#include <span>
#include <variant>
#include <vector>

namespace sorvik {

struct App;
class Desktop;

inline constexpr const char* dragging_event = "dragging";
inline constexpr const char* skipped_event = "skipped";

// A drag carrying files entered the window.
struct DragEnter {
  std::vector<std::filesystem::path> paths;
};
// The drag moves over the window.
struct DragOver {};
// The files were released over the window, in the order the system gave them.
struct DragDrop {
  std::vector<std::filesystem::path> paths;
};
// The drag left the window, or was cancelled, without a drop.
struct DragLeave {};

using FileDragEvent = std::variant<DragEnter, DragOver, DragDrop, DragLeave>;

// Runs on the event-loop thread. A drop offers each path; folders and
// unreadable paths only raise the `skipped` count.
void handle_file_drag(const App& app, Desktop& desktop, const FileDragEvent& event);

// What a drop does with its paths, also for files handed to the program by
// the file manager ("Open with", "Send to", a command line): offers each
// path alone, counts the ones refused (folders, unreadable paths), then
// sends `dragging` false and `skipped`, so the page shows its folder warning
// and fetches the new list at once. Runs on the event-loop thread.
void offer_dropped_files(const App& app, Desktop& desktop, std::span<const std::filesystem::path> paths);

}  // namespace sorvik
