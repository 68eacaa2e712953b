/*
 * Puts arrival notices on the desktop and tells the notice logic whether the window is active. The
 * constructor registers an application action that each notification names as its default, so a
 * click leads through the action to the main window. Delayed tasks and focus changes both arrive
 * through the main loop.
 */
#include "shell/gtk/notifications.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "core/receive_folder.hpp"
#include "shell/gtk/main_window.hpp"

namespace sorvik {
namespace {

constexpr const char* show_window_action = "show-window";
// The same action as seen from outside: GTK puts an application's actions under the "app." prefix,
// so both names must change together.
constexpr const char* show_window_detailed = "app.show-window";

void on_show_window(GSimpleAction*, GVariant*, gpointer data) {
  // The window is looked up at the click, not remembered: a notification can outlast it, and then
  // the click does nothing.
  if (GtkWindow* window = find_main_window(GTK_APPLICATION(data))) gtk_window_present(window);
}

void report_activity(GtkWindow* window, ArrivalNotices& notices) {
  notices.set_window_active(gtk_window_is_active(window) != FALSE);
}

}  // namespace

GtkNotices::GtkNotices(GtkApplication* application) : application_(application) {
  GSimpleAction* action = g_simple_action_new(show_window_action, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(on_show_window), application_);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
  // The action map holds its own reference, which keeps the action alive.
  g_object_unref(action);
}

void GtkNotices::show(const ArrivalNotice& notice) {
  GNotification* notification = g_notification_new(notice.title.c_str());
  if (!notice.body.empty()) g_notification_set_body(notification, notice.body.c_str());
  // The icon is looked up by name in the desktop's icon theme.
  GIcon* icon = g_themed_icon_new(application_id);
  g_notification_set_icon(notification, icon);
  g_object_unref(icon);
  g_notification_set_default_action(notification, show_window_detailed);
  // No id: each batch is a notification of its own and replaces none.
  g_application_send_notification(G_APPLICATION(application_), nullptr, notification);
  g_object_unref(notification);
}

void GtkNotices::call_later(std::chrono::milliseconds delay, std::function<void()> task) {
  using Task = std::function<void()>;
  // The delay is a minimum, as a busy loop runs the task later. The source's id is not kept, so a
  // task cannot be called off, and what it captures must stay valid until it runs.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

void follow_window_activity(GtkWindow* window, ArrivalNotices& notices) {
  // The signal reports only changes, so the present state is passed on first.
  report_activity(window, notices);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     report_activity(GTK_WINDOW(object), *static_cast<ArrivalNotices*>(data));
                   }),
                   &notices);
}

}  // namespace sorvik
