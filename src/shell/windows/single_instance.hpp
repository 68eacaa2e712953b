#pragma once
// One copy per user: a named mutex keyed by the application identifier. A
// second copy hands its command line and working folder to the first one's
// window by WM_COPYDATA and ends; the first offers the files named in it.

#include <windows.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace sorvik {

// Marks a WM_COPYDATA as a second start's hand-over.
inline constexpr ULONG_PTR second_start_tag = 0x534F5256;  // "SORV"

// Takes the guard for this process, or, when another copy holds it, hands
// this start over to that copy's window (if it has one yet) and answers
// false: the caller then ends with status 0 before anything else starts.
// The guard is held until the process ends. Runs on the main thread.
bool become_the_only_copy();

// The files a command line names: every argument after the program's own
// name is a path (there are no options), a relative one taken from
// `working_folder`. Whether each is a file that can be offered is the
// offering's own check.
std::vector<std::filesystem::path> files_on_command_line(std::wstring_view command_line,
                                                         const std::filesystem::path& working_folder);

// The files this process was started with.
std::vector<std::filesystem::path> files_this_copy_was_given();

// The files a second start's hand-over names; none when `data` is not a
// well-formed hand-over. Any program on the desktop can send this message,
// so its text is read as outside input.
std::vector<std::filesystem::path> handed_over_files(const COPYDATASTRUCT& data);

}  // namespace sorvik
