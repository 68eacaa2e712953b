#pragma once
// Desktop notifications on GTK: GNotification through the GtkApplication, so
// GLib picks the desktop's service (the portal, GTK's own, or the
// freedesktop one) and names the program by its desktop file's id. Clicking
// a notification runs the application's "show-window" action, which brings
// the window "main" forward.

#include <chrono>
#include <functional>

#include "app/arrival_watch.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace sorvik {

class GtkNotices final : public NoticeShower {
 public:
  // Adds the "show-window" action to `application`, which must outlive this.
  // Runs on the event-loop thread.
  explicit GtkNotices(GtkApplication* application);

  void show(const ArrivalNotice& notice) override;
  // A one-shot GLib timeout on the default main context.
  void call_later(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  GtkApplication* application_;
};

// Tells `notices` whether `window` is the active window now and whenever
// that changes (focus in and out).
void follow_window_activity(GtkWindow* window, ArrivalNotices& notices);

}  // namespace sorvik
