#include "shell/gtk/file_drags.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>
#include <vector>

#include "app/window_host.hpp"

namespace sorvik {
namespace {

constexpr const char* uri_list_target = "text/uri-list";
// GTK 3 sends drag-leave right before drag-drop: a leave only counts when no
// drop follows within this time.
constexpr guint leave_delay_ms = 50;

enum class DataPurpose { enter, drop };

// The state of the one file drag over the view. Everything runs on the
// event-loop thread, in GTK's drag signal handlers.
class FileDrags {
 public:
  explicit FileDrags(WindowPage& page) : page_(page), targets_(gtk_target_list_new(nullptr, 0)) {
    gtk_target_list_add(targets_, gdk_atom_intern_static_string(uri_list_target), 0, 0);
  }
  ~FileDrags() {
    cancel_leave();
    end_drag();
    gtk_target_list_unref(targets_);
  }
  FileDrags(const FileDrags&) = delete;
  FileDrags& operator=(const FileDrags&) = delete;

  void connect(WebKitWebView* view) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this);
  }

 private:
  // A drag from another program that carries a list of files. Drags that
  // start in the page have the view as their source and stay with WebKit.
  bool is_file_drag(GtkWidget* view, GdkDragContext* context) const {
    return gtk_drag_get_source_widget(context) == nullptr &&
           gtk_drag_dest_find_target(view, context, targets_) != GDK_NONE;
  }

  void request_paths(GtkWidget* view, GdkDragContext* context, DataPurpose purpose, guint time) {
    requested_.push_back(purpose);
    gtk_drag_get_data(view, context, gdk_atom_intern_static_string(uri_list_target), time);
  }

  void start_drag(GdkDragContext* context) {
    end_drag();
    drag_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  }

  void end_drag() {
    if (drag_ != nullptr) g_object_unref(drag_);
    drag_ = nullptr;
    requested_.clear();
    entered_ = false;
  }

  void cancel_leave() {
    if (leave_timer_ != 0) g_source_remove(leave_timer_);
    leave_timer_ = 0;
  }

  static gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    if (context != self->drag_) {
      if (!self->is_file_drag(view, context)) return FALSE;
      self->cancel_leave();
      self->start_drag(context);
      self->request_paths(view, context, DataPurpose::enter, time);
    } else {
      // Back over the view before the delayed leave fired: still the same drag.
      self->cancel_leave();
      if (self->entered_) self->page_.report_drag(DragOver{});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    if (context != self->drag_) return;
    g_signal_stop_emission_by_name(view, "drag-leave");
    self->cancel_leave();
    self->leave_timer_ = g_timeout_add(leave_delay_ms, on_leave_confirmed, self);
  }

  static gboolean on_leave_confirmed(gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    self->leave_timer_ = 0;
    self->end_drag();
    self->page_.report_drag(DragLeave{});
    return G_SOURCE_REMOVE;
  }

  static gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    if (context != self->drag_) {
      if (!self->is_file_drag(view, context)) return FALSE;
      self->start_drag(context);
    }
    self->cancel_leave();
    self->request_paths(view, context, DataPurpose::drop, time);
    return TRUE;
  }

  static void on_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                               guint time, gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    if (context != self->drag_ || self->requested_.empty()) return;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    const DataPurpose purpose = self->requested_.front();
    self->requested_.pop_front();
    std::vector<std::filesystem::path> paths = dropped_paths(selection);

    if (purpose == DataPurpose::enter) {
      if (self->entered_) return;
      self->entered_ = true;
      self->page_.report_drag(DragEnter{std::move(paths)});
      return;
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->end_drag();
    self->page_.report_drag(DragDrop{std::move(paths)});
  }

  // The paths of a uri-list, in the order given. An entry that is not a
  // local file stays as its URI text, so offering it fails and it counts as
  // skipped instead of vanishing.
  static std::vector<std::filesystem::path> dropped_paths(GtkSelectionData* selection) {
    std::vector<std::filesystem::path> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (uris == nullptr) return paths;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      paths.emplace_back(path != nullptr ? path : *uri);
      g_free(path);
    }
    g_strfreev(uris);
    return paths;
  }

  WindowPage& page_;
  GtkTargetList* targets_;
  GdkDragContext* drag_ = nullptr;
  std::deque<DataPurpose> requested_;
  bool entered_ = false;
  guint leave_timer_ = 0;
};

}  // namespace

void watch_file_drags(WebKitWebView* view, WindowPage& page) {
  auto* drags = new FileDrags(page);
  drags->connect(view);
  // Freed with the view, after its last drag signal.
  g_object_set_data_full(G_OBJECT(view), "sorvik-file-drags", drags,
                         [](gpointer data) { delete static_cast<FileDrags*>(data); });
}

}  // namespace sorvik
