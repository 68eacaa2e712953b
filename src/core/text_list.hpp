#pragma once
// Short texts passed between the phone and the computer: links, codes,
// paragraphs. One list per direction, newest first, forgotten at exit.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

// Texts are UTF-8 and at most this long; the phone's are refused above it.
inline constexpr std::size_t text_byte_limit = 1 << 20;
// Each direction keeps at most this many texts; the oldest goes first.
inline constexpr std::size_t text_count_limit = 100;

// What the window shows of a text until asked for the whole: its first lines.
struct TextPreview {
  std::string lines;  // at most preview_lines lines of at most preview_line_length characters
  bool cut = false;   // true when the text goes on beyond them
};

inline constexpr std::size_t preview_lines = 3;
inline constexpr std::size_t preview_line_length = 160;

// The first lines of valid UTF-8 text (CR LF and CR count as line ends).
TextPreview text_preview(std::string_view text);

struct SharedText {
  std::uint64_t id = 0;  // unique within its list for the run
  std::string text;
};

// A text as the window lists it, worked out once when it arrives, so the
// once-a-second poll copies no long texts.
struct TextSummary {
  std::uint64_t id = 0;
  TextPreview preview;
  bool is_link = false;  // the whole text is one web link (see is_single_web_link)
};

// What one poll of the phone page carries: every id, so the page drops what
// was taken back, and whole texts only above the id the page already holds.
struct TextsSince {
  std::vector<std::uint64_t> ids;  // newest first
  std::vector<SharedText> texts;   // ids above the asked one, oldest first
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
  std::vector<TextSummary> summaries() const;
  // All ids, and the texts above `after`, oldest first, for as long as what
  // they cost (`cost`: the bytes each takes where it is written out) stays
  // within `byte_budget`. The first always goes, so each arrives.
  TextsSince since(std::uint64_t after, std::size_t byte_budget,
                   const std::function<std::size_t(const SharedText&)>& cost) const;

 private:
  struct Entry {
    SharedText shared;
    TextSummary summary;
  };
  // One part of every entry, newest first.
  template <class Part>
  std::vector<Part> collect(Part Entry::*part) const {
    const std::lock_guard guard(lock_);
    std::vector<Part> parts;
    parts.reserve(texts_.size());
    for (const Entry& entry : texts_) parts.push_back(entry.*part);
    return parts;
  }
  mutable std::mutex lock_;
  std::deque<Entry> texts_;
  std::uint64_t next_id_ = 1;
};

// True when the whole text is one http:// or https:// link: a host after the
// scheme, and nothing that is blank, a control character or outside ASCII.
// Only such a text may be handed to the system opener.
bool is_single_web_link(std::string_view text);

}  // namespace sorvik
