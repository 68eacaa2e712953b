// Which desktop notices what the phones send gives: one per phone and kind
// once the phone has been quiet, none while the window is active or the
// switch is off, and a folder's many files as one.
#include "core/arrival_notices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace sorvik {
namespace {

using std::chrono::milliseconds;

// The times in the cases below are chosen against this period: a gap well under 1000 ms keeps a
// batch together, a longer one ends it.
constexpr milliseconds quiet{1000};

// A sender is an address and a label. Titles use the label, and fall back to the address when it
// is empty, as for `unlabelled`.
const Sender android{"192.168.1.30", "Android · Chrome"};
const Sender iphone{"192.168.1.31", "iPhone · Safari"};
const Sender unlabelled{"192.168.1.32", ""};

enum class Event { start, end, file, text, active, inactive, off, on };

// Sender and text have defaults because the window and switch events need neither.
struct Step {
  int at_ms;
  Event event;
  Sender sender{};
  std::string what{};  // the shown path of a file, the whole text
};

// `count` uploads of `folder`/name, one after the other, `gap_ms` apart,
// each running `length_ms`.
std::vector<Step> folder_upload(const Sender& sender, const std::string& folder, int count, int first_ms, int gap_ms,
                                int length_ms) {
  std::vector<Step> steps;
  for (int index = 0; index < count; ++index) {
    // With a gap of 20 ms and a length of 30 ms from 0, upload 2 starts at 2 * 50 = 100 and is
    // saved at 130.
    const int start = first_ms + index * (gap_ms + length_ms);
    steps.push_back({start, Event::start, sender});
    // The files are spread over three subfolders, so a notice that says "Holiday" must have taken
    // the topmost folder of the path. The file is reported before its upload ends, in the order
    // `upload` uses too.
    steps.push_back({start + length_ms, Event::file, sender,
                     folder + "/sub " + std::to_string(index % 3) + "/" + std::to_string(index) + ".jpg"});
    steps.push_back({start + length_ms, Event::end, sender});
  }
  return steps;
}

// A saved upload as the server reports it: started, saved, ended.
std::vector<Step> upload(const Sender& sender, const std::string& shown_path, int at_ms) {
  return {{at_ms, Event::start, sender}, {at_ms, Event::file, sender, shown_path}, {at_ms, Event::end, sender}};
}

// The parts are put one after the other without sorting, so the caller has to give them in time
// order, as `play` expects.
std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

struct Case {
  const char* name;
  std::vector<Step> steps;  // in time order
  std::vector<ArrivalNotice> expected;
};

// Plays the steps, taking what is due every 100 ms as the shell does, until
// 5 s after the last step; returns every notice in the order shown.
std::vector<ArrivalNotice> play(const std::vector<Step>& steps) {
  // Each play starts from a new object, so nothing gathered in one case reaches the next. Times
  // are counted from a made-up origin and passed in, so the test never has to sleep.
  ArrivalNotices notices(quiet);
  const NoticeClock::time_point origin{};
  std::vector<ArrivalNotice> shown;
  auto take = [&](int at_ms) {
    for (ArrivalNotice& notice : notices.take_due(origin + milliseconds(at_ms)).notices) {
      shown.push_back(std::move(notice));
    }
  };
  int clock_ms = 0;
  for (const Step& step : steps) {
    // Ticks up to and including the step's own time run first. With the clock at 0 and a step at
    // 250, it takes at 100 and 200, and the clock stays at 200. A batch that falls due exactly
    // when a step happens is therefore shown before that step can add to it.
    for (; clock_ms + 100 <= step.at_ms; clock_ms += 100) take(clock_ms + 100);
    const NoticeClock::time_point now = origin + milliseconds(step.at_ms);
    switch (step.event) {
      case Event::start:
        notices.upload_started(step.sender, now);
        break;
      case Event::end:
        notices.upload_ended(step.sender, now);
        break;
      case Event::file:
        notices.file_arrived(step.sender, step.what, now);
        break;
      case Event::text:
        notices.text_arrived(step.sender, step.what, now);
        break;
      case Event::active:
        notices.set_window_active(true);
        break;
      case Event::inactive:
        notices.set_window_active(false);
        break;
      case Event::off:
        notices.set_enabled(false);
        break;
      case Event::on:
        notices.set_enabled(true);
        break;
    }
  }
  // `end` is fixed before the loop, which gives 50 more ticks, well past the quiet period, so a
  // batch that is still waiting comes out.
  for (int end = clock_ms + 5000; clock_ms < end; clock_ms += 100) take(clock_ms + 100);
  return shown;
}

TEST(ArrivalNotices, Batches) {
  // A running upload holds its phone's batch back: the large film file runs from 300 to 5300 ms,
  // far longer than the quiet period, and splits nothing. With two phones, the iPhone is last
  // heard at 100 and due at 1100, Android at 300 and due at 1300, so the iPhone's notice comes
  // first. Files and texts of one phone fall due together, files first: the scan at 200 ms also
  // delays the texts from 0 and 100 ms.
  const Case cases[] = {
      {"a 1,000-file folder with short gaps between its files is one notice",
       folder_upload(android, "Holiday", 1000, 0, 20, 30),
       {{"Holiday (1000 files) from Android · Chrome", ""}}},
      {"a folder whose one large file runs longer than the quiet period is still one notice",
       joined({folder_upload(android, "Film", 2, 0, 50, 100), folder_upload(android, "Film", 1, 300, 0, 5000),
               folder_upload(android, "Film", 2, 5400, 50, 100)}),
       {{"Film (5 files) from Android · Chrome", ""}}},
      {"files from two phones: one notice each as each falls quiet, the loose file by its name",
       joined({upload(android, "a.jpg", 0), upload(iphone, "IMG_1.HEIC", 100), upload(android, "b.jpg", 200),
               upload(android, "c.pdf", 300)}),
       {{"IMG_1.HEIC from iPhone · Safari", ""}, {"3 files from Android · Chrome", ""}}},
      {"a folder and a loose file together count as files",
       joined({upload(android, "Holiday/a.jpg", 0), upload(android, "b.jpg", 100)}),
       {{"2 files from Android · Chrome", ""}}},
      {"two folders together count as files",
       joined({upload(android, "Holiday/a.jpg", 0), upload(android, "Work/b.pdf", 100)}),
       {{"2 files from Android · Chrome", ""}}},
      {"a text gives its first line that is not blank",
       {{0, Event::text, android, "\n  \r\n  Meet at 6\nbring the keys"}},
       {{"Text from Android · Chrome", "Meet at 6"}}},
      {"several texts give the newest's first line; files beside them keep their own notice",
       joined({{{0, Event::text, iphone, "first"}, {100, Event::text, iphone, "second\r\nmore"}},
               upload(iphone, "scan.pdf", 200)}),
       {{"scan.pdf from iPhone · Safari", ""}, {"2 texts from iPhone · Safari", "second"}}},
      {"a phone without a label is named by its address",
       upload(unlabelled, "a.jpg", 0),
       {{"a.jpg from 192.168.1.32", ""}}},
      {"arrivals a quiet period apart are two notices",
       joined({upload(android, "a.jpg", 0), upload(android, "b.jpg", 3000)}),
       {{"a.jpg from Android · Chrome", ""}, {"b.jpg from Android · Chrome", ""}}},
      {"nothing while the window is active",
       joined({{{0, Event::active}},
               folder_upload(android, "Holiday", 10, 0, 20, 30),
               {{600, Event::text, iphone, "hi"}}}),
       {}},
      {"the window taking the focus before the batch is due drops it",
       joined({upload(android, "a.jpg", 0), {{500, Event::active}}}),
       {}},
      {"only what arrives after the window lost the focus counts",
       joined({{{0, Event::active}},
               upload(android, "a.jpg", 0),
               {{100, Event::inactive}},
               upload(android, "b.jpg", 200)}),
       {{"b.jpg from Android · Chrome", ""}}},
      {"nothing with the switch off, also for what was gathered before",
       joined({upload(android, "a.jpg", 0),
               {{100, Event::off}},
               upload(android, "b.jpg", 200),
               {{300, Event::text, iphone, "hi"}}}),
       {}},
      {"the switch back on announces what arrives from then on",
       joined({{{0, Event::off}}, upload(android, "a.jpg", 0), {{100, Event::on}}, upload(android, "b.jpg", 200)}),
       {{"b.jpg from Android · Chrome", ""}}},
      {"an upload that saved nothing gives no notice", {{0, Event::start, android}, {500, Event::end, android}}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<ArrivalNotice> shown = play(test.steps);
    // Stops on a wrong count, so that the index below is valid in both lists.
    ASSERT_EQ(shown.size(), test.expected.size());
    for (std::size_t index = 0; index < shown.size(); ++index) {
      EXPECT_EQ(shown[index].title, test.expected[index].title);
      EXPECT_EQ(shown[index].body, test.expected[index].body);
    }
  }
}

// Nothing is announced before the phone has been quiet for the whole period.
TEST(ArrivalNotices, DueOnlyAfterTheQuietPeriod) {
  // At 999 ms the file still waits, and `waiting` tells the caller to ask again; at 1000 ms it is
  // due. The last call, long after, finds nothing, since a notice is handed out once. No upload
  // was started here, so an arrival counts by itself.
  ArrivalNotices notices(quiet);
  const NoticeClock::time_point origin{};
  notices.file_arrived(android, "a.jpg", origin);
  const DueNotices early = notices.take_due(origin + quiet - milliseconds(1));
  EXPECT_TRUE(early.notices.empty());
  EXPECT_TRUE(early.waiting);
  const DueNotices due = notices.take_due(origin + quiet);
  ASSERT_EQ(due.notices.size(), 1u);
  EXPECT_FALSE(due.waiting);
  EXPECT_TRUE(notices.take_due(origin + quiet * 10).notices.empty());
}

// The shell is woken once when something is gathered and nothing was
// waiting, and again only after take_due has found nothing waiting.
TEST(ArrivalNotices, WakesOncePerWaitingSpell) {
  // The first file wakes the shell; the second file and the other phone's text join the same
  // spell, so the count stays at 1. At 10 ms things are still waiting, so the file at 20 ms needs
  // no wake either. By 2000 ms all of it is due and `waiting` turns false, which ends the spell.
  // The file that comes while the window is active starts no new one, but e.jpg does, and the
  // count becomes 2.
  ArrivalNotices notices(quiet);
  int wakes = 0;
  notices.set_wake([&] { ++wakes; });
  const NoticeClock::time_point origin{};
  notices.upload_started(android, origin);
  EXPECT_EQ(wakes, 0) << "an upload alone is nothing to announce yet";
  notices.file_arrived(android, "Holiday/a.jpg", origin);
  notices.file_arrived(android, "Holiday/b.jpg", origin);
  notices.text_arrived(iphone, "hi", origin);
  EXPECT_EQ(wakes, 1);
  notices.upload_ended(android, origin);
  EXPECT_TRUE(notices.take_due(origin + milliseconds(10)).waiting);
  notices.file_arrived(android, "Holiday/c.jpg", origin + milliseconds(20));
  EXPECT_EQ(wakes, 1) << "the shell is still looking";
  EXPECT_FALSE(notices.take_due(origin + quiet * 2).waiting);
  notices.set_window_active(true);
  notices.file_arrived(android, "d.jpg", origin + quiet * 3);
  EXPECT_EQ(wakes, 1) << "nothing is gathered while the window is active";
  notices.set_window_active(false);
  notices.file_arrived(android, "e.jpg", origin + quiet * 4);
  EXPECT_EQ(wakes, 2);
}

TEST(ArrivalNotices, FirstTextLine) {
  // Blank lines and leading spaces are skipped, and a line may end in "\r\n". The limit is 100
  // characters, not bytes: 99 x and two é are 101 characters in 103 bytes, so one é is kept and
  // the ellipsis takes the place of the other. Exactly 100 characters stay uncut. A byte that is
  // not valid UTF-8 becomes the replacement character, so the notice text is valid.
  const std::pair<std::string, std::string> cases[] = {
      {"one line", "one line"},
      {"first\nsecond", "first"},
      {"first\r\nsecond", "first"},
      {"\r\n\t \nthird", "third"},
      {"   indented", "indented"},
      {"", ""},
      {" \n ", ""},
      {std::string(100, 'x'), std::string(100, 'x')},
      {std::string(101, 'x'), std::string(100, 'x') + "\u2026"},
      {std::string(99, 'x') + "\u00e9\u00e9", std::string(99, 'x') + "\u00e9\u2026"},
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(first_text_line(text), line);
  }
}

}  // namespace
}  // namespace sorvik
