// A stand-in for the desktop's notification service on the test's private
// session bus: it owns org.freedesktop.Notifications, records every Notify
// call as one JSON line on stdout, and, when told on stdin, reports a click
// the way a real service does (the ActionInvoked signal).
//
//   out: {"ready": true} once the name is owned
//   out: {"id": 1, "app_name": …, "summary": …, "body": …, "actions": […], "hints": {…string hints…}}
//   in:  "invoke 1 default"  emits ActionInvoked(1, "default")
// When stdin closes the service ends, so it never outlives its test.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";

// GDBus checks each incoming call against these signatures before it reaches on_method_call, which
// is why record_notify can unpack its parameters with one fixed format. Changing the arguments of
// Notify here means changing that format as well.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

struct Service {
  GDBusConnection* connection = nullptr;
  GMainLoop* loop = nullptr;
  GDataInputStream* input = nullptr;
  // Goes up by one for each Notify, so the first notification gets 1, as in the test's "invoke 1
  // default". Zero is not a valid notification id.
  guint32 next_id = 1;
};

void write_line(const nlohmann::json& line) {
  // Compact output keeps a record on one line, since line breaks inside strings are escaped. Bytes
  // that are not valid UTF-8 are replaced, where the default handler would throw.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Output to a pipe is buffered in blocks, so without the flush the test would wait for a record
  // that is still held here.
  std::fflush(stdout);
}

nlohmann::json record_notify(GVariant* parameters, guint32 id) {
  const gchar* app_name = nullptr;
  guint32 replaces = 0;
  const gchar* icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  gint32 timeout = 0;
  // The "&s" strings are borrowed from parameters and are not freed here; the JSON object below
  // makes its own copies. The two array arguments come back as newly allocated iterators, which
  // must be freed.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints,
                &timeout);
  nlohmann::json line{{"id", id}, {"app_name", app_name}, {"app_icon", icon}, {"summary", summary}, {"body", body}};
  // Set before the loop, so a call without actions records [] and not null. The hints below start
  // as {} for the same reason.
  line["actions"] = nlohmann::json::array();
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) line["actions"].push_back(action);
  line["hints"] = nlohmann::json::object();
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    // Hints of other types, such as a byte or a boolean, are left out of the record.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) line["hints"][key] = g_variant_get_string(value, nullptr);
    // The iterator hands out a new reference to each value, while the key is only borrowed.
    g_variant_unref(value);
  }
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  return line;
}

// Runs on the main loop and gives every invocation one reply, whichever branch is taken; without a
// reply the caller would wait until its timeout.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* capabilities[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (std::strcmp(method, "Notify") == 0) {
    const guint32 id = service->next_id++;
    // The record is written before the reply is sent, so the test can read about a notification as
    // early as the program learns its id.
    write_line(record_notify(parameters, id));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    // A null value is sent as an empty reply, which fits a method without results.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "sorvik tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void read_next_line(Service* service);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* service = static_cast<Service*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  // Null means the end of input or a failed read. Either one ends the main loop, and no further
  // read is started.
  if (line == nullptr) {
    g_main_loop_quit(service->loop);
    return;
  }
  std::istringstream words(line);
  g_free(line);
  std::string command;
  guint32 id = 0;
  std::string action;
  // All three words must be there and the second must be a number: "invoke 1 default" gives id 1
  // and action "default". Any other line is passed over without an answer, and reading goes on.
  if (words >> command >> id >> action && command == "invoke") {
    g_dbus_connection_emit_signal(service->connection, nullptr, object_path, service_name, "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    // Sends the queued signal out before the "invoked" line tells the test that it was emitted.
    g_dbus_connection_flush_sync(service->connection, nullptr, nullptr);
    write_line({{"invoked", id}, {"action", action}});
  }
  // A stream allows one pending read at a time, so the next one starts only after this one has
  // finished.
  read_next_line(service);
}

void read_next_line(Service* service) {
  g_data_input_stream_read_line_async(service->input, G_PRIORITY_DEFAULT, nullptr, on_line, service);
}

}  // namespace

int main() {
  Service service;
  GError* error = nullptr;
  service.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (service.connection == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
  if (node == nullptr) {
    std::fprintf(stderr, "bad introspection: %s\n", error->message);
    return 1;
  }
  const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name can
  // already call it. The service is passed by address and stays valid because main does not return
  // until the loop has ended.
  if (g_dbus_connection_register_object(service.connection, object_path, node->interfaces[0], &vtable, &service,
                                        nullptr, &error) == 0) {
    std::fprintf(stderr, "cannot register: %s\n", error->message);
    return 1;
  }
  service.loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      service.connection, service_name, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        write_line({{"ready", true}});
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        std::fprintf(stderr, "the name is taken\n");
        g_main_loop_quit(static_cast<Service*>(data)->loop);
      },
      &service, nullptr);
  GInputStream* stdin_stream = g_unix_input_stream_new(0, FALSE);
  service.input = g_data_input_stream_new(stdin_stream);
  // The data stream holds its own reference to the stream beneath it.
  g_object_unref(stdin_stream);
  read_next_line(&service);
  g_main_loop_run(service.loop);
  g_object_unref(service.input);
  g_main_loop_unref(service.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(service.connection);
  return 0;
}
