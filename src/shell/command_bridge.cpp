#include "shell/command_bridge.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/embedded_file.hpp"

namespace sorvik {

std::span<const EmbeddedFile> bridge_script_files();

namespace {

constexpr const char* channel_name = "sorvik";
constexpr const char* malformed_message = "Malformed command message";

struct BridgeTarget {
  const App& app;
  Desktop& desktop;
};

// One page call waiting for its result. The command table replies once;
// dialog commands reply after the handler has returned, so the reply and the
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

  void answer(const CommandResult& result) {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().text.c_str());
      return;
    }
    // The result travels as JSON text and the page parses it: objects that
    // cross the process boundary as values lose their key order.
    JSCValue* value = jsc_value_new_string(context_, result->c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Runs on the event-loop thread for every invoke() of the page.
gboolean on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  const auto* target = static_cast<const BridgeTarget*>(data);
  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
  }
  const auto command = message.is_object() ? message.find("command") : message.end();
  if (!message.is_object() || command == message.end() || !command->is_string()) {
    webkit_script_message_reply_return_error_message(reply, malformed_message);
    return TRUE;
  }
  const auto args = message.find("args");
  const nlohmann::json arguments = args == message.end() ? nlohmann::json() : *args;

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  run_command(target->app, target->desktop, command->get<std::string>(), arguments,
              [pending](CommandResult result) { pending->answer(result); });
  return TRUE;
}

}  // namespace

void attach_command_bridge(WebKitUserContentManager* manager, const App& app, Desktop& desktop) {
  const EmbeddedFile* script = find_embedded(bridge_script_files(), "bridge.js");
  const std::string source(script->bytes);
  WebKitUserScript* user_script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + channel_name;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_command_message), new BridgeTarget{app, desktop},
      [](gpointer data, GClosure*) { delete static_cast<BridgeTarget*>(data); }, GConnectFlags(0));
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  const auto replace = nlohmann::json::error_handler_t::replace;
  return "window.sorvik._emit(" + nlohmann::json(std::string(event)).dump(-1, ' ', false, replace) + ", " +
         payload.dump(-1, ' ', false, replace) + ");";
}

}  // namespace sorvik
