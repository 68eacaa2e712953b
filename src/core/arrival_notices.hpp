#pragma once
// Desktop notices of what phones send while the window is not the active
// one. What one phone sends is gathered into a batch until it has been quiet
// for a moment, so a folder of a thousand files gives one notice, not a
// thousand. Pure logic on a clock that the caller passes in: the phone
// server's threads report arrivals, the shell's UI thread takes the notices
// that are due and shows them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

using NoticeClock = std::chrono::steady_clock;

// How long a phone must stay quiet (nothing arriving, no upload running)
// before what it sent is announced. Long enough to bridge the gap between
// two files of one folder, short enough to feel immediate.
inline constexpr std::chrono::milliseconds arrival_quiet_period{1500};

// A first line of a text is cut to this many characters in a notice.
inline constexpr std::size_t notice_line_length = 100;

// One desktop notification.
struct ArrivalNotice {
  std::string title;
  std::string body;  // may be empty
};

// Who sent something. Arrivals are grouped by address; the label names the
// device in the notice ("Android · Chrome"); the address stands in when it is empty.
struct Sender {
  std::string address;
  std::string label;
};

// What is due now, and whether arrivals are still waiting to become due (the
// caller looks again a little later while they are).
struct DueNotices {
  std::vector<ArrivalNotice> notices;
  bool waiting = false;
};

// Safe from any thread; every member takes one lock, briefly.
class ArrivalNotices {
 public:
  explicit ArrivalNotices(std::chrono::milliseconds quiet = arrival_quiet_period) : quiet_(quiet) {}

  // The user's switch. Off drops what is gathered and gathers nothing.
  void set_enabled(bool enabled);
  bool enabled() const;
  // The shell reports focus changes of the window. While it is active,
  // arrivals are seen in the window itself: nothing is gathered, and
  // batches already gathered are dropped when they fall due.
  void set_window_active(bool active);

  // Called, on the reporting thread and without the lock held, when
  // something is gathered while nothing was waiting: the caller then starts
  // looking at take_due until it reports nothing waiting.
  void set_wake(std::function<void()> wake);

  // An upload from `sender` runs from upload_started to upload_ended,
  // whether it saved a file or not; its batch is not due meanwhile, so a
  // large file of a folder does not split the folder's notice.
  void upload_started(const Sender& sender, NoticeClock::time_point now);
  void upload_ended(const Sender& sender, NoticeClock::time_point now);
  // A file saved under `shown_path`, its path below the receive folder with
  // "/" between folders ("Holiday/Day 1/a.jpg").
  void file_arrived(const Sender& sender, std::string_view shown_path, NoticeClock::time_point now);
  void text_arrived(const Sender& sender, std::string_view text, NoticeClock::time_point now);

  // The notices of every batch whose phone has been quiet for the quiet
  // period, at most two per phone (its files, its texts); those batches are
  // forgotten. Runs on the UI thread.
  DueNotices take_due(NoticeClock::time_point now);

 private:
  struct Batch {
    std::string label;
    std::size_t running = 0;  // uploads under way
    NoticeClock::time_point last{};
    std::size_t files = 0;
    std::string only_file;   // the name of the first file
    std::string top_folder;  // the first file's top folder; empty when loose
    bool one_folder = true;  // every file so far lies in top_folder
    std::size_t texts = 0;
    std::string text_line;  // the newest text's first line
    bool has_arrivals() const { return files > 0 || texts > 0; }
  };

  // Gathers into the sender's batch under the lock; the wake to call once
  // the lock is released, or an empty one.
  std::function<void()> gather(const Sender& sender, NoticeClock::time_point now,
                               const std::function<void(Batch&)>& add);
  bool gathering() const { return enabled_ && !window_active_; }

  const std::chrono::milliseconds quiet_;
  mutable std::mutex lock_;
  bool enabled_ = true;
  bool window_active_ = false;
  bool waiting_ = false;  // wake was called and take_due has not yet found nothing
  std::function<void()> wake_;
  std::map<std::string, Batch, std::less<>> batches_;
};

// The texts of one phone's notices, for a batch of `files` files (`top_folder`
// non-empty when they all lie in that one folder, `only_file` the name when
// there is one loose file) and of `texts` texts, the newest beginning with
// `text_line`. `who` is the device label or the address.
std::vector<ArrivalNotice> batch_notices(std::string_view who, std::size_t files, std::string_view top_folder,
                                         std::string_view only_file, std::size_t texts, std::string_view text_line);

// The first line of a text that is not blank, cut to notice_line_length
// characters with "…" when longer.
std::string first_text_line(std::string_view text);

}  // namespace sorvik
