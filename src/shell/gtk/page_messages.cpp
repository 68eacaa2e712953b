#include "shell/gtk/page_messages.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/window_host.hpp"

namespace sorvik {
namespace {

constexpr const char* channel_name = "sorvik";

// One page message waiting for its reply. Every message gets one reply; dialog
// commands reply after the handler has returned, so the reply and the
// JavaScript context it answers in are kept alive until then.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The reply travels as text and bridge.js parses it: objects that cross
  // the process boundary as values lose their key order.
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Runs on the event-loop thread for every message of the page.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* page = static_cast<WindowPage*>(data);
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  page->receive_message(message, [pending](const std::string& text) { pending->answer(text); });
  return TRUE;
}

}  // namespace

void attach_page_messages(WebKitUserContentManager* manager, WindowPage& page) {
  const std::string source = page.page_script();
  WebKitUserScript* user_script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + channel_name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_page_message), &page);
}

}  // namespace sorvik
