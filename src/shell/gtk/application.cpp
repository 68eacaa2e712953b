// The GTK application behind run_shell: one copy per user (GtkApplication's
// own guard on the session bus), the start-up step, the window "main" and
// the event loop.

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/lifecycle.hpp"
#include "app/window_config.hpp"
#include "app/window_host.hpp"
#include "core/receive_folder.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/shell.hpp"

namespace sorvik {
namespace {

// How often, and how far apart, the start tries to open the display.
constexpr int display_open_attempts = 10;
constexpr gulong display_open_pause_us = 100'000;

// What the shell keeps while the event loop runs; lives in run_shell's frame.
struct Shell {
  explicit Shell(const ShellSetup& shell_setup) : setup(shell_setup), desktop(host) {}

  const ShellSetup& setup;
  // The window and its view, once the start-up step has made them.
  GtkWindowHost host;
  // The opener and the native dialogs; events too, once the window exists.
  GtkDesktop desktop;
  // The managed state and the phone server, from the start-up step on.
  AppLifecycle lifecycle;
  // What the program does with the page's requests, once the state exists.
  std::optional<WindowPage> page;
  // Notices of what phones send while the window is not active, from the
  // window's creation on. The watch goes before the shower it uses.
  std::optional<GtkNotices> notices;
  std::optional<ArrivalWatch> arrivals;
};

// The window icon: the installed theme icon when there is one, otherwise the
// logo the page carries, so an uninstalled build shows it too. In GTK 3 each
// of the two kinds clears the other's setting, so only one is used. Set as
// the default for the dialogs and on `window`, which is already shown: GTK
// hands a later default only to windows that had one when they were shown.
void set_icons(GtkWindow* window, std::span<const EmbeddedFile> page_files) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), application_id)) {
    gtk_window_set_default_icon_name(application_id);
    gtk_window_set_icon_name(window, application_id);
    return;
  }
  const EmbeddedFile* logo = find_embedded(page_files, "logo.png");
  if (logo == nullptr) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  bool loaded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo->bytes.data()), logo->bytes.size(), nullptr);
  loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
  if (GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    gtk_window_set_default_icon(pixbuf);
    gtk_window_set_icon(window, pixbuf);
  }
  g_object_unref(loader);
}

// Runs the start-up step once, on the event-loop thread, in the first copy
// only, before any window exists.
void on_startup(GApplication* application, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->lifecycle.run_startup_step([shell, application](const App& app) -> Result<void> {
    shell->page.emplace(app, shell->desktop, shell->setup.page_files);
    auto window = create_main_window(GTK_APPLICATION(application), shell->setup, shell->host, *shell->page);
    if (!window) return window.error();
    shell->notices.emplace(GTK_APPLICATION(application));
    shell->arrivals.emplace(*app.shared, shell->host, *shell->notices);
    follow_window_activity(*window, app.shared->arrivals);
    // Only once the page is loading: reading the icon theme takes a while,
    // and the web engine's processes start with the load, so the window's
    // first paint need not wait for it.
    set_icons(*window, shell->setup.page_files);
    return {};
  });
}

// The second-start handler (GTK also runs it once for the first start):
// brings the window "main" back and gives it the focus. It never creates one.
void on_activate(GApplication* application, gpointer) {
  if (GtkWindow* window = find_main_window(GTK_APPLICATION(application))) gtk_window_present(window);
}

// A start with files ("Open with Sorvik", `sorvik FILE...`), the first one
// or a later one handed over on the session bus: GTK runs this instead of
// "activate". The window comes forward and the files are offered as a drop's
// are. The copy that was started has already made each argument absolute
// against its own working folder. Any program on the session bus can ask
// for an open, so a location without a local path (a remote URI) is still
// possible here: it stays empty and so counts as skipped.
void on_open(GApplication* application, GFile** files, gint file_count, gchar*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  on_activate(application, data);
  if (!shell->page) return;
  std::vector<std::filesystem::path> paths;
  for (gint index = 0; index < file_count; ++index) {
    gchar* path = g_file_get_path(files[index]);
    paths.emplace_back(path != nullptr ? path : "");
    g_free(path);
  }
  shell->page->offer_files(paths);
}

// `argument` as a path, absolute against the working folder, in a file URI;
// empty for an argument that names no path at all (an empty one), which is
// then left out rather than handed on as something else.
std::string file_uri(const std::string& argument) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(argument, error);
  gchar* uri = error ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace

int run_shell(const ShellSetup& setup) {
  // Before GTK starts: GDK takes the window class from the program name, and
  // docks match it against StartupWMClass in com.veltrane.sorvik.desktop.
  g_set_prgname(application_id);
  g_set_application_name(product_name);
  // GTK first, so that a missing display is an error we can record instead
  // of GTK ending the process on its own.
  int argc = 1;
  std::string name = application_id;
  char* arguments[] = {name.data(), nullptr};
  char** argv = arguments;
  GError* error = nullptr;
  // A display that refuses one connection takes the next: under load, a start
  // just after another program left the display was refused about once in
  // forty, and the display answered again at once. Once GTK is set up, a
  // second call only opens the display again.
  for (int attempt = 1; !gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error); ++attempt) {
    if (attempt == display_open_attempts) {
      const std::string text = error != nullptr ? error->message : "the display could not be opened";
      shell_build_failed(text);
    }
    g_clear_error(&error);
    g_usleep(display_open_pause_us);
  }
  Shell shell(setup);
  // The single-instance guard: GtkApplication owns the application id on the
  // session bus. A second copy registers as remote, asks the first to
  // activate and ends with status 0 without building anything.
  GtkApplication* application = gtk_application_new(application_id, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &shell);
  g_signal_connect(application, "open", G_CALLBACK(on_open), &shell);
  // The opener and the dialogs are shell.desktop; the start-up step follows;
  // the file-drag handler and the commands are attached to the web view
  // when the start-up step creates the window.
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &shell);

  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    const std::string text = error != nullptr ? error->message : "the application could not be registered";
    shell_build_failed(text);
  }
  // The arguments reach GApplication only as file URIs, each argument made
  // an absolute path against this copy's working folder first: nothing that
  // was typed can then be read as one of GApplication's options or as a
  // remote location, and a file named like an option is still a file.
  std::vector<std::string> texts{name};
  for (const std::string& argument : setup.arguments) {
    if (std::string uri = file_uri(argument); !uri.empty()) texts.push_back(std::move(uri));
  }
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(application), static_cast<int>(texts.size()), pointers.data());
  shell.lifecycle.close();
  g_object_unref(application);
  return status;
}

}  // namespace sorvik
