/*
 * Gives the program's commands their desktop services through GTK and GIO. The two pickers share
 * one asynchronous path: the chooser is shown, the call returns, and the response handler later
 * turns the picked GFiles into paths or errors and passes them to the caller's callback. Opening a
 * path and opening a URL both end in the same launcher call, which reports failure as an Error.
 * The window host supplies the parent window for dialogs and carries events to the page.
 */
#include "shell/gtk/desktop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "app/page_bridge.hpp"
#include "shell/gtk/main_window.hpp"

namespace sorvik {
namespace {

constexpr const char* not_local_file = "Not a local file: ";
constexpr const char* not_local_folder = "Not a local folder: ";
constexpr const char* no_handler = "No application could be started for ";

using ChooserDone = std::function<void(GtkFileChooser* chooser, bool accepted)>;

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const auto* done = static_cast<const ChooserDone*>(data);
  (*done)(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
  // Drops the reference show_chooser got when it created the dialog. It has to come after the
  // callback, which still reads the selection from the chooser.
  g_object_unref(dialog);
}

// Shows a modal file chooser over `parent` and returns at once; `done` runs
// on the event-loop thread when it closes. GTK's own defaults otherwise,
// the start folder too: the user's desktop settings choose it.
void show_chooser(GtkWindow* parent, GtkFileChooserAction action, bool several, ChooserDone done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), several ? TRUE : FALSE);
  // The callback is moved to the heap because the response arrives after show_chooser has
  // returned. The signal connection owns it and deletes it when the handler goes away with the
  // chooser.
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(on_chooser_response), new ChooserDone(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<ChooserDone*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Yields the file's path, or an Error made of `not_local` and the file's URI when GIO has no local
// path for it. `file` stays the caller's to release.
DialogEntry local_path(GFile* file, const char* not_local) {
  std::unique_ptr<char, decltype(&g_free)> path(g_file_get_path(file), g_free);
  if (path) return std::filesystem::path(path.get());
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file), g_free);
  return Error{std::string(not_local) + (uri ? uri.get() : "")};
}

Result<void> launch_default(const char* uri) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(context), &error);
  g_object_unref(context);
  if (launched) return {};
  // GIO's message is preferred; the fallback names the URI, so the Error has a text either way.
  std::string text = error != nullptr ? error->message : std::string(no_handler) + uri;
  g_clear_error(&error);
  return Error{std::move(text)};
}

}  // namespace

void GtkDesktop::emit(std::string_view event, const nlohmann::json& payload) {
  host_.post_to_page(event_message(event, payload));
}

void GtkDesktop::pick_files(std::function<void(std::vector<DialogEntry>)> done) {
  show_chooser(host_.window(), GTK_FILE_CHOOSER_ACTION_OPEN, true,
               [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
                 // Stays empty when the dialog is cancelled, so `done` runs in either case. A pick
                 // without a local path keeps its place as an Error entry: three picks give three
                 // entries.
                 std::vector<DialogEntry> entries;
                 if (accepted) {
                   GSList* files = gtk_file_chooser_get_files(chooser);
                   for (GSList* item = files; item != nullptr; item = item->next) {
                     entries.push_back(local_path(G_FILE(item->data), not_local_file));
                   }
                   // The list and the GFiles in it both belong to the caller, so both are released
                   // here.
                   g_slist_free_full(files, g_object_unref);
                 }
                 done(std::move(entries));
               });
}

void GtkDesktop::pick_folder(std::function<void(std::optional<DialogEntry>)> done) {
  show_chooser(host_.window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false,
               [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
                 // No value means cancelled or no file returned; a folder without a local path is
                 // a value holding an Error.
                 std::optional<DialogEntry> entry;
                 if (accepted) {
                   GFile* file = gtk_file_chooser_get_file(chooser);
                   if (file != nullptr) {
                     entry = local_path(file, not_local_folder);
                     g_object_unref(file);
                   }
                 }
                 done(std::move(entry));
               });
}

Result<void> GtkDesktop::open_path(const std::filesystem::path& path) {
  // Going through a GFile gets the path escaped as a URI, which the launcher needs; a space
  // becomes %20.
  GFile* file = g_file_new_for_path(path.c_str());
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file), g_free);
  g_object_unref(file);
  return launch_default(uri.get());
}

Result<void> GtkDesktop::open_url(const std::string& url) { return launch_default(url.c_str()); }

// The CLIPBOARD selection, the one Ctrl+C and Ctrl+V use (not the primary
// selection of middle-click pasting).
Result<std::string> GtkDesktop::clipboard_text() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Waits for the owner's answer in a nested main loop; GTK converts to UTF-8.
  std::unique_ptr<char, decltype(&g_free)> text(gtk_clipboard_wait_for_text(clipboard), g_free);
  // A clipboard without text gives a null pointer, returned as an empty string and not as an
  // Error.
  return text ? std::string(text.get()) : std::string();
}

Result<void> GtkDesktop::set_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, where one runs, so it outlives the program.
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace sorvik
