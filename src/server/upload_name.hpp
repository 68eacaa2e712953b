#pragma once
// The names uploads are saved under: safe on every file system the receive
// folder may live on, and numbered when taken.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

// Linux takes at most this many bytes in one file name.
inline constexpr std::size_t max_file_name_bytes = 255;

// The name an upload is saved under, from the request's query: the "name="
// parameter decoded, reduced to its last component, cleaned of characters
// that are unsafe in file names, cut to 120 characters before the extension
// and 20 after, kept off reserved device names and within 255 bytes. Never
// empty ("file" when nothing is left), never begins with a full stop.
std::string safe_name(std::string_view query);

// The "folder=" parameter, decoded and split at "/" and "\\": each name
// cleaned as file names are. Empty without the parameter; none when it is
// rooted (a leading separator, a drive letter), holds an empty name, "." or
// "..", a name that cleans to nothing, or lies deeper than 32 folders or
// longer than 1024 bytes.
std::optional<std::vector<std::string>> safe_folder(std::string_view query);

// The safe folder and the safe name as one relative path joined by "/"
// (which no cleaned name holds), the name last; none when the folder is refused.
std::optional<std::string> safe_upload_path(std::string_view query);

// The name to try when `safe` is taken: "{name} ({number}).{extension}", or
// "{name} ({number})" without an extension; the name part is shortened as
// needed to stay within 255 bytes. Number 1 gives the safe name itself.
std::string numbered_name(std::string_view safe, std::uint64_t number);

}  // namespace sorvik
