// sorvik_probe: the program's own shell with a test probe attached, so the
// window tests can act through the real page bridge. The shipped program
// (src/shell/gtk/main.cpp) has none of this.
//
// The test talks to it over stdin and stdout, one JSON object per line:
//   in:  {"id": 1, "script": "return await window.sorvik.invoke('status');"}
//   out: {"id": 1, "value": <the script's JSON result>}  or  {"id": 1, "error": "<text>"}
//   out: {"event": "loaded"} each time the page has finished loading.
// Scripts run as async function bodies in the page's own world. The page is
// tests/shell/gtk/page, or the real window page when SORVIK_PROBE_PAGE=window.
// When stdin closes the probe quits, so it never outlives its test.

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/error_log.hpp"
#include "core/embedded_file.hpp"
#include "shell/gtk/shell.hpp"

namespace sorvik {
std::span<const EmbeddedFile> window_page_files();
std::span<const EmbeddedFile> probe_page_files();
std::span<const EmbeddedFile> probe_script_files();
}  // namespace sorvik

namespace {

// Ordered, so results keep the key order the page saw.
using json = nlohmann::ordered_json;

void write_line(const json& line) {
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct ScriptRun {
  json id;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<ScriptRun*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    write_line({{"id", run->id}, {"error", error != nullptr ? error->message : "no result"}});
    g_clear_error(&error);
  } else {
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    write_line({{"id", run->id}, {"value", text != nullptr ? json::parse(text, nullptr, false) : json()}});
    g_free(text);
    g_object_unref(value);
  }
  delete run;
}

struct StdinReader {
  WebKitWebView* view;
  GDataInputStream* input;
};

void read_next_line(StdinReader* reader);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reader = static_cast<StdinReader*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (line == nullptr) {
    g_application_quit(g_application_get_default());
    return;
  }
  const json request = json::parse(line, nullptr, false);
  g_free(line);
  if (request.is_object() && request.contains("script") && request["script"].is_string()) {
    // The result comes back as JSON text: values that cross the process
    // boundary as objects lose their key order.
    const std::string script = "const result = await (async () => {\n" + request["script"].get<std::string>() +
                               "\n})();\nreturn result === undefined ? 'null' : JSON.stringify(result);";
    webkit_web_view_call_async_javascript_function(reader->view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                   new ScriptRun{request.value("id", json())});
  } else {
    write_line({{"id", nullptr}, {"error", "bad request line"}});
  }
  read_next_line(reader);
}

void read_next_line(StdinReader* reader) {
  g_data_input_stream_read_line_async(reader->input, G_PRIORITY_DEFAULT, nullptr, on_line, reader);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) write_line({{"event", "loaded"}});
}

// Runs once the web view exists, before the page loads.
void attach_probe(WebKitWebView* view) {
  const sorvik::EmbeddedFile* script = sorvik::find_embedded(sorvik::probe_script_files(), "probe.js");
  const std::string source(script->bytes);
  WebKitUserScript* user_script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
  webkit_user_script_unref(user_script);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  auto* reader = new StdinReader{view, g_data_input_stream_new(g_unix_input_stream_new(0, FALSE))};
  read_next_line(reader);
}

}  // namespace

int main(int argc, char** argv) {
  sorvik::install_error_log_hook();
  const char* page = std::getenv("SORVIK_PROBE_PAGE");
  const bool window_page = page != nullptr && std::string_view(page) == "window";
  // run_shell stops the phone server before it returns, so the process ends as
  // any other does.
  return sorvik::run_shell({
      .page_files = window_page ? sorvik::window_page_files() : sorvik::probe_page_files(),
      .arguments = {argv + (argc > 0 ? 1 : 0), argv + argc},
      .before_page_load = attach_probe,
  });
}
