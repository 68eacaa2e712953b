#include "app/arrival_watch.hpp"

#include <utility>

#include "app/window_host.hpp"
#include "core/app_state.hpp"

namespace sorvik {
namespace {

// A task that looks again if the watch still exists when it runs.
std::function<void()> look_task(const std::shared_ptr<ArrivalWatch*>& alive, void (*look)(ArrivalWatch&)) {
  return [weak = std::weak_ptr<ArrivalWatch*>(alive), look] {
    if (const auto watch = weak.lock()) look(**watch);
  };
}

}  // namespace

ArrivalWatch::ArrivalWatch(AppShared& shared, WindowHost& host, NoticeShower& shower)
    : shared_(shared), shower_(shower), alive_(std::make_shared<ArrivalWatch*>(this)) {
  // The wake comes on a connection thread; the look runs on the UI thread.
  shared_.arrivals.set_wake(
      [&host, task = look_task(alive_, [](ArrivalWatch& watch) { watch.look(); })] { host.run_on_ui_thread(task); });
}

ArrivalWatch::~ArrivalWatch() { shared_.arrivals.set_wake({}); }

void ArrivalWatch::look() {
  const DueNotices due = shared_.arrivals.take_due(NoticeClock::now());
  for (const ArrivalNotice& notice : due.notices) shower_.show(notice);
  if (due.waiting) {
    shower_.call_later(arrival_look_interval, look_task(alive_, [](ArrivalWatch& watch) { watch.look(); }));
  }
}

}  // namespace sorvik
