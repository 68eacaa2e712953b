#include "core/app_state.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>

#include "core/utf8.hpp"
#include "platform/path_encoding.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

// Both '/' and the system's own separator ('\\' on Windows) end a name.
constexpr char separators[] = {'/', static_cast<char>(fs::path::preferred_separator), '\0'};

// The meaningful components of a path's text: the root (if any) and every
// name, without empty and "." components.
std::vector<std::string_view> path_components(const std::string& text) {
  std::vector<std::string_view> components;
  if (!text.empty() && text.front() == '/') components.emplace_back("/");
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t slash = rest.find_first_of(separators);
    const std::string_view component = rest.substr(0, slash);
    if (!component.empty() && component != ".") components.push_back(component);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return components;
}

// One text per list of components, so that equal keys mean the same path:
// "/" first for a rooted path, then the names joined by "/". Names never
// hold a separator, so no two component lists give the same key.
std::string components_key(const std::vector<std::string_view>& components) {
  std::string key;
  for (const std::string_view component : components) {
    if (!key.empty() && key.back() != '/') key += '/';
    key += component;
  }
  return key;
}

std::string path_key(const fs::path& path) { return components_key(path_components(path_to_utf8(path))); }

}  // namespace

AppShared::AppShared(std::string code, fs::path folder) : code_(std::move(code)), folder_(std::move(folder)) {}

bool AppShared::offer_file(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return false;

  const std::string text = path_to_utf8(path);
  const auto components = path_components(text);
  if (components.empty() || components.back() == "/" || components.back() == "..") return false;
  std::string name = to_valid_utf8(components.back());

  if (!fs::is_regular_file(status)) return false;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return false;

  std::string key = components_key(components);

  const std::lock_guard lock(offered_lock_);
  // A set lookup instead of a scan of the list: a drop or a pick of
  // thousands of files runs on the event-loop thread and must not freeze it.
  if (!offered_keys_.insert(std::move(key)).second) return true;
  offered_.push_back(OfferedFile{path, std::move(name), next_id.fetch_add(1), static_cast<std::uint64_t>(size)});
  return true;
}

void AppShared::remove_offered(std::uint64_t id) {
  const std::lock_guard lock(offered_lock_);
  std::erase_if(offered_, [this, id](const OfferedFile& file) {
    if (file.id != id) return false;
    offered_keys_.erase(path_key(file.path));
    return true;
  });
}

void AppShared::replace_code(std::string code) {
  {
    const std::lock_guard lock(code_lock_);
    code_ = std::move(code);
    // Under the lock, so a request that passed the code test cannot stamp after it.
    last_seen.store(0);
  }
  phones.forget_all();
  code_replaced_.notify_all();
}

std::optional<std::string> AppShared::wait_for_new_code(std::string_view known, const std::atomic<bool>& stop) const {
  std::unique_lock lock(code_lock_);
  code_replaced_.wait(lock, [&] { return stop.load() || code_ != known; });
  if (stop.load()) return std::nullopt;
  return code_;
}

void AppShared::wake_code_waiters() const {
  // Taking the lock orders this after a waiter's look at the flag, so the
  // notification cannot fall between that look and its wait.
  { const std::lock_guard lock(code_lock_); }
  code_replaced_.notify_all();
}

bool AppShared::stamp_if_current(std::string_view code, std::uint64_t now) {
  const std::lock_guard lock(code_lock_);
  // Runs over the whole length without stopping at the first difference, so
  // the answer time does not tell how much of a guessed code was right.
  if (code_.empty() || code.size() != code_.size()) return false;
  unsigned difference = 0;
  for (std::size_t index = 0; index < code.size(); ++index) {
    difference |= static_cast<unsigned char>(code[index]) ^ static_cast<unsigned char>(code_[index]);
  }
  if (difference != 0) return false;
  last_seen.store(now);
  return true;
}

void AppShared::set_folder(fs::path folder) {
  const std::lock_guard lock(folder_lock_);
  folder_ = std::move(folder);
}

void AppShared::add_received(ReceivedFile file) {
  const std::lock_guard lock(received_lock_);
  received_.insert(received_.begin(), std::move(file));
}

std::string AppShared::code() const {
  const std::lock_guard lock(code_lock_);
  return code_;
}

std::vector<OfferedFile> AppShared::offered() const {
  const std::lock_guard lock(offered_lock_);
  return offered_;
}

std::vector<ReceivedFile> AppShared::received() const {
  const std::lock_guard lock(received_lock_);
  return received_;
}

fs::path AppShared::folder() const {
  const std::lock_guard lock(folder_lock_);
  return folder_;
}

std::uint64_t now_secs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool same_path(const fs::path& left, const fs::path& right) { return path_key(left) == path_key(right); }

std::string path_text(const fs::path& path) { return to_valid_utf8(path_to_utf8(path)); }

}  // namespace sorvik
