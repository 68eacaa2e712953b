#pragma once
// Shows the desktop notices of what phones send, the same for every shell:
// woken when something is gathered, it looks at the notices a few times a
// second until nothing is waiting any more, so an idle program runs no timer.

#include <chrono>
#include <functional>
#include <memory>

#include "core/arrival_notices.hpp"

namespace sorvik {

class AppShared;
class WindowHost;

// How often the watch looks while a batch is being gathered.
inline constexpr std::chrono::milliseconds arrival_look_interval{250};

// What a shell does for the watch. Every member runs on the UI thread.
class NoticeShower {
 public:
  virtual ~NoticeShower() = default;
  // One desktop notification; clicking it brings the window "main" forward.
  virtual void show(const ArrivalNotice& notice) = 0;
  // Runs `task` once on the UI thread after `delay`.
  virtual void call_later(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

class ArrivalWatch {
 public:
  // `shared`, `host` and `shower` must outlive the watch. Runs on the UI thread.
  ArrivalWatch(AppShared& shared, WindowHost& host, NoticeShower& shower);
  // Stops the wake-ups; a look already handed to the UI thread does nothing.
  ~ArrivalWatch();
  ArrivalWatch(const ArrivalWatch&) = delete;
  ArrivalWatch& operator=(const ArrivalWatch&) = delete;

 private:
  void look();

  AppShared& shared_;
  NoticeShower& shower_;
  // Tasks handed to the UI thread hold this weakly, so none outlives the watch.
  std::shared_ptr<ArrivalWatch*> alive_;
};

}  // namespace sorvik
