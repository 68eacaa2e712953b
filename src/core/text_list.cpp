#include "core/text_list.hpp"

#include <algorithm>
#include <utility>

namespace sorvik {

std::uint64_t TextList::add(std::string text) {
  const std::lock_guard guard(lock_);
  const std::uint64_t id = next_id_++;
  texts_.push_front(SharedText{id, std::move(text)});
  if (texts_.size() > text_count_limit) texts_.pop_back();
  return id;
}

void TextList::remove(std::uint64_t id) {
  const std::lock_guard guard(lock_);
  std::erase_if(texts_, [id](const SharedText& entry) { return entry.id == id; });
}

std::optional<SharedText> TextList::find(std::uint64_t id) const {
  const std::lock_guard guard(lock_);
  const auto found = std::ranges::find(texts_, id, &SharedText::id);
  if (found == texts_.end()) return std::nullopt;
  return *found;
}

std::vector<SharedText> TextList::copy() const {
  const std::lock_guard guard(lock_);
  return {texts_.begin(), texts_.end()};
}

bool is_single_web_link(std::string_view text) {
  const auto lower = [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; };
  std::string_view rest;
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (text.size() > scheme.size() && std::ranges::equal(text.substr(0, scheme.size()), scheme, {}, lower)) {
      rest = text.substr(scheme.size());
    }
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  // Printable ASCII only: no blanks that would make it two links or hide its
  // end, no bidirectional controls that would hide where it points.
  return std::ranges::all_of(rest, [](char byte) { return byte > 0x20 && byte < 0x7F; });
}

}  // namespace sorvik
