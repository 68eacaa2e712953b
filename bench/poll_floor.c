/* What a once-a-second poll costs in this web engine by itself, to set Sorvik's idle window against:
   the bare window of webkit_floor.c (one 820x600 window, one web view, a tiny page, no hardware
   acceleration) plus, by the first argument,
     timer  a script timer that fires once a second and does nothing;
     reply  once a second a message to the program through a script message handler with reply,
            answered at once with a 20-byte text that the page parses: the smallest poll.
   Measure it in Sorvik's place: bench/idle_window.sh bench-build/poll_floor-reply 60 3, through a
   two-line wrapper script that passes the argument (it prints no QR code, so the paint figures are absent).
   Build: cc -O2 bench/poll_floor.c -o poll_floor $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
  (void)manager;
  (void)data;
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), "{\"id\":1,\"same\":1}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const char *mode = argc > 1 ? argv[1] : "reply";
  const char *script = strcmp(mode, "timer") == 0
                           ? "setInterval(() => {}, 1000);"
                           : "setInterval(() => { window.webkit.messageHandlers.poll"
                             ".postMessage('{\"id\":1,\"command\":\"status\",\"seen\":1}')"
                             ".then((text) => JSON.parse(text)); }, 1000);";
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 820, 600);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "poll", NULL);
  g_signal_connect(content, "script-message-with-reply-received::poll", G_CALLBACK(on_message), NULL);
  WebKitUserScript *user_script = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, "<!doctype html><title>floor</title><p>hello</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
