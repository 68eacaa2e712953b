/*
 * Builds the window with its web view and carries messages and tasks from other parts of the
 * program to it. create_main_window gets a view whose page files, message channel and drag watch
 * are already attached, hands window and view to the host, and only then loads the start page, so
 * the first request and the first message find their handlers. From then on post_to_page runs
 * scripts in the view, and run_on_ui_thread queues work on the main loop. Destroying the window
 * clears the host's pointers, after which messages for the page are dropped.
 */
#include "shell/gtk/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "app/page_bridge.hpp"
#include "app/page_files.hpp"
#include "app/window_config.hpp"
#include "shell/gtk/file_drags.hpp"
#include "shell/gtk/page_messages.hpp"
#include "shell/gtk/page_resources.hpp"

namespace sorvik {
namespace {

// Only the page's own files may be shown: links and scripts that lead
// elsewhere, and new windows, are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's
  // default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // What remains is the decision about a response, which belongs to a navigation already let
  // through below.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address counts as foreign and is refused as well.
  if (uri != nullptr && is_page_uri(webkit_page_origin, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Page zoom is off: Ctrl with the wheel or with + - 0 does nothing.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  // TRUE ends the signal before the web view's own handler sees the event, so WebKit never gets to
  // zoom; plain scrolling passes on.
  return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    // On layouts where plus is Shift with the equals key, Ctrl and that key without Shift arrives
    // as "equal". The keypad keys have key values of their own, so they are listed too.
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

// The window page is one static page of text, buttons and a small canvas.
// Drawn without compositing it needs no graphics buffers of its own: the web
// process holds about 80 MB less. Features the page never uses are off, so
// nothing of them starts or is reachable from the page.
void keep_the_page_light(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
}

WebKitWebView* create_web_view(WindowPage& page) {
  // Ephemeral: the page keeps nothing on disk between runs.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The page's files already lie in the program's memory, so a larger WebKit cache would only hold
  // them a second time.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_files(context, page);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  attach_page_messages(content, page);

  // Context and content manager can be given to a view only while it is constructed. The view
  // takes its own references, so the two from creation are dropped right after. The view itself is
  // returned with a floating reference, which the container it is added to takes over.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  keep_the_page_light(settings);
  webkit_web_view_set_zoom_level(view, 1.0);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  watch_file_drags(view, page);
  return view;
}

}  // namespace

void GtkWindowHost::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  // The handler gets the host as a bare pointer, so the host has to outlive the window. Clearing
  // both pointers here keeps later calls from touching freed widgets.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkWindowHost*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);
}

void GtkWindowHost::post_to_page(std::string message) {
  if (view_ == nullptr) return;
  const std::string script = delivery_script(message);
  // No callback is passed, so the script's result, or an error it raises, is not reported back.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWindowHost::run_on_ui_thread(std::function<void()> task) {
  using Task = std::function<void()>;
  // The task never runs inside this call, even on the event-loop thread. Default priority (0) puts
  // it ahead of GTK's redrawing (120) and of ordinary idle work (200). The heap copy belongs to
  // the source: it is deleted after its single run, or when the source is destroyed without
  // running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

Result<GtkWindow*> create_main_window(GtkApplication* application, const ShellSetup& setup, GtkWindowHost& host,
                                      WindowPage& page) {
  // Checked before any widget exists, so this failure leaves nothing to destroy.
  if (setup.page_files.empty()) return Error{"The window page is missing"};
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
  gtk_window_set_title(window, window_title);
  // The role is the mark by which find_main_window recognises this window; the title plays no part
  // in that.
  gtk_window_set_role(window, main_window_label);
  gtk_window_set_default_size(window, window_width, window_height);
  GdkGeometry limits{};
  limits.min_width = window_min_width;
  limits.min_height = window_min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  WebKitWebView* view = create_web_view(page);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The host must know the view before loading starts, or messages posted during the load would be
  // dropped.
  host.attach(window, view);
  if (setup.before_page_load != nullptr) setup.before_page_load(view);

  webkit_web_view_load_uri(view, page_start_uri(webkit_page_origin).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return window;
}

GtkWindow* find_main_window(GtkApplication* application) {
  // The list belongs to the application and must not be freed here. Windows without a role are
  // passed over.
  for (GList* item = gtk_application_get_windows(application); item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* role = gtk_window_get_role(window);
    if (role != nullptr && std::string(role) == main_window_label) return window;
  }
  return nullptr;
}

}  // namespace sorvik
