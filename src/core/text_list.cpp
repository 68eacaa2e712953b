#include "core/text_list.hpp"

#include <algorithm>
#include <utility>

#include "core/utf8.hpp"

namespace sorvik {

std::uint64_t TextList::add(std::string text) {
  TextSummary summary{0, text_preview(text), is_single_web_link(text)};
  const std::lock_guard guard(lock_);
  const std::uint64_t id = next_id_++;
  summary.id = id;
  texts_.push_front(Entry{SharedText{id, std::move(text)}, std::move(summary)});
  if (texts_.size() > text_count_limit) texts_.pop_back();
  return id;
}

void TextList::remove(std::uint64_t id) {
  const std::lock_guard guard(lock_);
  std::erase_if(texts_, [id](const Entry& entry) { return entry.shared.id == id; });
}

std::optional<SharedText> TextList::find(std::uint64_t id) const {
  const std::lock_guard guard(lock_);
  const auto found = std::ranges::find_if(texts_, [id](const Entry& entry) { return entry.shared.id == id; });
  if (found == texts_.end()) return std::nullopt;
  return found->shared;
}

std::vector<SharedText> TextList::copy() const { return collect(&Entry::shared); }

std::vector<TextSummary> TextList::summaries() const { return collect(&Entry::summary); }

TextsSince TextList::since(std::uint64_t after, std::size_t byte_budget,
                           const std::function<std::size_t(const SharedText&)>& cost) const {
  const std::lock_guard guard(lock_);
  TextsSince since;
  since.ids.reserve(texts_.size());
  for (const Entry& entry : texts_) since.ids.push_back(entry.shared.id);
  // Newest first in the list, so the oldest new text is the last one above `after`.
  std::size_t bytes = 0;
  for (auto entry = texts_.rbegin(); entry != texts_.rend(); ++entry) {
    if (entry->shared.id <= after) continue;
    // Measuring stops at the first text beyond the budget: a poll under the
    // lock reads about one budget's worth of text, not every text held.
    bytes += cost(entry->shared);
    if (!since.texts.empty() && bytes > byte_budget) break;
    since.texts.push_back(entry->shared);
  }
  return since;
}

TextPreview text_preview(std::string_view text) {
  TextPreview preview;
  std::size_t lines = 1;
  std::size_t line_length = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const char32_t character = next_code_point(text, position);
    if (character == '\r' || character == '\n') {
      if (character == '\r' && position < text.size() && text[position] == '\n') ++position;
      if (lines == preview_lines) {
        preview.cut = position < text.size();
        return preview;
      }
      ++lines;
      line_length = 0;
      preview.lines.push_back('\n');
      continue;
    }
    if (line_length == preview_line_length) {
      preview.cut = true;
      continue;  // the rest of a long line is skipped, the next line still shows
    }
    ++line_length;
    preview.lines.append(text.substr(start, position - start));
  }
  return preview;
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
