#pragma once
// Short texts passed between the phone and the computer: links, codes,
// paragraphs. One list per direction, newest first, forgotten at exit.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvik {

// Texts are UTF-8 and at most this long; the phone's are refused above it.
inline constexpr std::size_t text_byte_limit = 1 << 20;
// Each direction keeps at most this many texts; the oldest goes first.
inline constexpr std::size_t text_count_limit = 100;

struct SharedText {
  std::uint64_t id = 0;  // unique within its list for the run
  std::string text;
};

// A list of texts under its own lock, held only to copy or change it; safe
// from any thread.
class TextList {
 public:
  // Puts a text at the front and returns its id; the oldest beyond the limit goes.
  std::uint64_t add(std::string text);
  // Removes the text with this id; an unknown id changes nothing.
  void remove(std::uint64_t id);
  std::optional<SharedText> find(std::uint64_t id) const;
  // The texts, newest first.
  std::vector<SharedText> copy() const;

 private:
  mutable std::mutex lock_;
  std::deque<SharedText> texts_;
  std::uint64_t next_id_ = 1;
};

// True when the whole text is one http:// or https:// link: a host after the
// scheme, and nothing that is blank, a control character or outside ASCII.
// Only such a text may be handed to the system opener.
bool is_single_web_link(std::string_view text);

}  // namespace sorvik
