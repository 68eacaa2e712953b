/*
 * Gathers files and texts into one batch per sender address and turns batches that have gone quiet
 * into notices. Arrivals pass through gather, which adds to the batch under the lock and returns
 * the wake call for its caller to run after release. take_due then keeps batches that are running
 * or recent and announces or drops the others. It clears waiting_ once no batch with arrivals is
 * left, so that the next arrival wakes the shell again.
 */
#include "core/arrival_notices.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace sorvik {
namespace {

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\f\v") == std::string_view::npos; }

}  // namespace

void ArrivalNotices::set_enabled(bool enabled) {
  const std::lock_guard guard(lock_);
  enabled_ = enabled;
  if (!enabled_) {
    // Uploads under way stay counted; what they gathered goes.
    for (auto& [address, batch] : batches_) {
      // Starting from a fresh Batch puts every gathered field back to its default, one_folder
      // included. The entry itself stays, because upload_ended must still find its running count.
      Batch kept;
      kept.label = std::move(batch.label);
      kept.running = batch.running;
      kept.last = batch.last;
      batch = std::move(kept);
    }
  }
}

bool ArrivalNotices::enabled() const {
  const std::lock_guard guard(lock_);
  return enabled_;
}

void ArrivalNotices::set_window_active(bool active) {
  const std::lock_guard guard(lock_);
  window_active_ = active;
}

void ArrivalNotices::set_wake(std::function<void()> wake) {
  const std::lock_guard guard(lock_);
  wake_ = std::move(wake);
}

std::function<void()> ArrivalNotices::gather(const Sender& sender, NoticeClock::time_point now,
                                             const std::function<void(Batch&)>& add) {
  const std::lock_guard guard(lock_);
  auto found = batches_.find(sender.address);
  if (found == batches_.end()) found = batches_.emplace(sender.address, Batch{}).first;
  Batch& batch = found->second;
  if (!sender.label.empty()) batch.label = sender.label;
  batch.last = now;
  if (gathering()) add(batch);
  // When nothing is being gathered, the entry may have been made just for this call; erasing it
  // keeps idle senders from piling up in the map.
  if (!batch.has_arrivals() && batch.running == 0) {
    batches_.erase(found);
    return {};
  }
  // Only the first arrival of a waiting period wakes the shell. Without a wake function waiting_
  // stays false, so a later arrival can still wake it once one is set.
  if (waiting_ || !batch.has_arrivals() || !wake_) return {};
  waiting_ = true;
  // A copy, called once the lock is released: set_wake may replace the
  // original on another thread meanwhile.
  return wake_;
}

void ArrivalNotices::upload_started(const Sender& sender, NoticeClock::time_point now) {
  // Counted whatever the switch and the window say: an upload that began
  // while the window was active may end after it lost the focus.
  const std::lock_guard guard(lock_);
  Batch& batch = batches_[sender.address];
  if (!sender.label.empty()) batch.label = sender.label;
  batch.last = now;
  ++batch.running;
}

void ArrivalNotices::upload_ended(const Sender& sender, NoticeClock::time_point now) {
  const std::lock_guard guard(lock_);
  const auto found = batches_.find(sender.address);
  if (found == batches_.end()) return;
  Batch& batch = found->second;
  batch.last = now;
  // The count is unsigned, so an end without a matching start must not take it below 0.
  if (batch.running > 0) --batch.running;
  if (batch.running == 0 && !batch.has_arrivals()) batches_.erase(found);
}

void ArrivalNotices::file_arrived(const Sender& sender, std::string_view shown_path, NoticeClock::time_point now) {
  const std::size_t slash = shown_path.find('/');
  const std::string_view top_folder =
      slash == std::string_view::npos ? std::string_view() : shown_path.substr(0, slash);
  const std::function<void()> wake = gather(sender, now, [&](Batch& batch) {
    // The first file sets the folder that later ones are compared with: "Holiday/a.jpg" then
    // "Holiday/Day 1/b.jpg" keeps one_folder, and "Work/c.jpg" clears it for good. After a loose
    // first file, any second file clears it.
    if (batch.files == 0) {
      batch.only_file = std::string(shown_path.substr(shown_path.rfind('/') + 1));
      batch.top_folder = std::string(top_folder);
    } else if (batch.top_folder.empty() || batch.top_folder != top_folder) {
      batch.one_folder = false;
    }
    ++batch.files;
  });
  if (wake) wake();
}

void ArrivalNotices::text_arrived(const Sender& sender, std::string_view text, NoticeClock::time_point now) {
  std::string line = first_text_line(text);
  const std::function<void()> wake = gather(sender, now, [&](Batch& batch) {
    // Moving out of the captured line is sound because gather calls add at most once.
    batch.text_line = std::move(line);
    ++batch.texts;
  });
  if (wake) wake();
}

DueNotices ArrivalNotices::take_due(NoticeClock::time_point now) {
  const std::lock_guard guard(lock_);
  DueNotices due;
  for (auto entry = batches_.begin(); entry != batches_.end();) {
    const std::string& address = entry->first;
    Batch& batch = entry->second;
    // A running upload holds the batch back however long ago it last reported; after that, the
    // full quiet period must pass since the last report.
    const bool quiet = batch.running == 0 && now - batch.last >= quiet_;
    // Such a batch only counts uploads, or was emptied by set_enabled, so it never sets
    // due.waiting.
    if (!batch.has_arrivals()) {
      entry = quiet ? batches_.erase(entry) : std::next(entry);
      continue;
    }
    if (!quiet) {
      due.waiting = true;
      ++entry;
      continue;
    }
    // Tested again when the batch falls due: if the window has become active since, the batch is
    // erased below without a notice.
    if (gathering()) {
      const std::string_view who = batch.label.empty() ? std::string_view(address) : std::string_view(batch.label);
      for (ArrivalNotice& notice :
           batch_notices(who, batch.files, batch.one_folder ? batch.top_folder : std::string(),
                         batch.files == 1 ? batch.only_file : std::string(), batch.texts, batch.text_line)) {
        due.notices.push_back(std::move(notice));
      }
    }
    entry = batches_.erase(entry);
  }
  waiting_ = due.waiting;
  return due;
}

std::vector<ArrivalNotice> batch_notices(std::string_view who, std::size_t files, std::string_view top_folder,
                                         std::string_view only_file, std::size_t texts, std::string_view text_line) {
  const std::string from = " from " + std::string(who);
  std::vector<ArrivalNotice> notices;
  if (files > 0) {
    // The folder wins over the file name, so a single file inside one reads "Holiday (1 file) from
    // ...".
    if (!top_folder.empty()) {
      notices.push_back({std::string(top_folder) + " (" + counted(files, "file", "files") + ")" + from, ""});
    } else if (files == 1) {
      notices.push_back({std::string(only_file) + from, ""});
    } else {
      notices.push_back({counted(files, "file", "files") + from, ""});
    }
  }
  if (texts > 0) {
    notices.push_back(
        {(texts == 1 ? std::string("Text") : counted(texts, "text", "texts")) + from, std::string(text_line)});
  }
  return notices;
}

std::string first_text_line(std::string_view text) {
  std::string_view line;
  while (!text.empty()) {
    // A "\r\n" pair yields an empty line between its two characters, which is skipped as blank.
    const std::size_t end = text.find_first_of("\r\n");
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!is_blank(line)) break;
    // Without this reset, a text of blank lines only would leave its last one in line.
    line = {};
  }
  const std::size_t start = line.find_first_not_of(" \t\f\v");
  line = start == std::string_view::npos ? std::string_view() : line.substr(start);
  // Cut at a character boundary; text from the phone is valid UTF-8, and
  // anything else is made so before it is measured.
  const std::string valid = to_valid_utf8(line);
  std::size_t position = 0;
  std::size_t characters = 0;
  while (position < valid.size() && characters < notice_line_length) {
    next_code_point(valid, position);
    ++characters;
  }
  // Exactly 100 characters reach the end and stay whole; with 101, the first 100 are kept and the
  // ellipsis is added.
  if (position >= valid.size()) return valid;
  return valid.substr(0, position) + "\u2026";
}

}  // namespace sorvik
