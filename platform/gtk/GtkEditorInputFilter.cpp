/*
 * Connects signal handlers to a widget so that an owner answers its key, button and drag events
 * before the widget's class handlers see them. attach() allocates one Filter, hands it to each
 * handler as user data and stores it on the widget under kFilterKey, where detach() and ownerOf()
 * find it. A file drop passes through several signals: motion tells the source whether a drop
 * would be taken, the drop requests the data, and the received data goes to the owner as paths.
 */
#include "platform/gtk/GtkEditorInputFilter.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GLibPtr.h"
#include "platform/ui/EditorInputOwner.h"

namespace norvale {

namespace {

constexpr char kFilterKey[] = "norvale-editor-input-filter";

// The handlers hold a bare pointer to this, so detach() has to disconnect them before it is freed.
struct Filter {
  std::shared_ptr<EditorInputOwner> owner;
  std::vector<gulong> handlers;
};

Filter* filterOf(GtkWidget* widget) {
  return widget ? static_cast<Filter*>(g_object_get_data(G_OBJECT(widget), kFilterKey)) : nullptr;
}

// TRUE ends the emission here, FALSE lets the widget have the key. Inhibition is asked first, so
// an undo key is then swallowed without reaching historyKey(). An exception is logged and the key
// passed on, since it must not unwind through GTK's C code.
gboolean onEditorKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  try {
    if (filter->owner->inputInhibited()) return TRUE;
    const int history = GtkEditorInputFilter::historyKeyOf(event->keyval, event->state);
    if (history != 0 && filter->owner->historyKey(history == 2)) return TRUE;
  } catch (...) {
    log::caught(log::Domain::ui, "editor key", std::current_exception());
  }
  return FALSE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  return filter->owner->inputInhibited() ? TRUE : FALSE;
}

bool offersFiles(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // from inside the app
  if ((gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) == 0) return false;
  const GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
  bool files = false;
  for (GList* link = gdk_drag_context_list_targets(context); link; link = link->next)
    if (GDK_POINTER_TO_ATOM(link->data) == uriList) files = true;
  return files;
}

bool dropTest(Filter* filter, GdkDragContext* context) {
  return offersFiles(context) && filter->owner->acceptsFileDrop();
}

// Returns TRUE even when refusing with action 0, because FALSE would pass the motion on to the
// widget's own handler.
gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  gdk_drag_status(context, dropTest(filter, context) ? GDK_ACTION_COPY : GdkDragAction(0), time);
  return TRUE;
}

void onDragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  // The engine never saw the drag enter.
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

// A refused drop must still be finished, as the source waits for that. An accepted one is finished
// in onDragDataReceived, once the data is there.
gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                    gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  if (!dropTest(filter, context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  bool taken = false;
  try {
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** uri = uris; *uri; ++uri)
        if (auto path = GCharPtr::adopt(g_filename_from_uri(*uri, nullptr, nullptr)))
          paths.emplace_back(path.get());
      g_strfreev(uris);
    }
    // Tested again because the data comes after the drop and the owner's answer may have changed.
    // If this throws, taken stays false and the drag is still finished below.
    taken = dropTest(filter, context) && filter->owner->dropFiles(paths);
  } catch (...) {
    log::caught(log::Domain::ui, "editor drop", std::current_exception());
  }
  gtk_drag_finish(context, taken, FALSE, time);
}

void releaseFilter(gpointer data) {
  delete static_cast<Filter*>(data);
}

}  // namespace

void GtkEditorInputFilter::attach(GtkWidget* widget, std::shared_ptr<EditorInputOwner> owner) {
  detach(widget);
  if (!owner) return;
  auto* filter = new Filter{std::move(owner), {}};
  gtk_widget_add_events(widget, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
  filter->handlers = {
      g_signal_connect(widget, "key-press-event", G_CALLBACK(onEditorKeyPress), filter),
      g_signal_connect(widget, "button-press-event", G_CALLBACK(onButtonPress), filter),
      g_signal_connect(widget, "drag-motion", G_CALLBACK(onDragMotion), filter),
      g_signal_connect(widget, "drag-leave", G_CALLBACK(onDragLeave), filter),
      g_signal_connect(widget, "drag-drop", G_CALLBACK(onDragDrop), filter),
      g_signal_connect(widget, "drag-data-received", G_CALLBACK(onDragDataReceived), filter),
  };
  // Freed with the widget, or by detach.
  g_object_set_data_full(G_OBJECT(widget), kFilterKey, filter, releaseFilter);
}

// Disconnects first: setting the data to null runs releaseFilter, which frees the handler list and
// the pointer the handlers were given.
void GtkEditorInputFilter::detach(GtkWidget* widget) {
  Filter* filter = filterOf(widget);
  if (filter == nullptr) return;
  for (gulong handler : filter->handlers) g_signal_handler_disconnect(widget, handler);
  g_object_set_data(G_OBJECT(widget), kFilterKey, nullptr);
}

EditorInputOwner* GtkEditorInputFilter::ownerOf(GtkWidget* widget) {
  Filter* filter = filterOf(widget);
  return filter ? filter->owner.get() : nullptr;
}

// The masked state must match exactly. Ctrl+Z under Caps Lock arrives as Z with the control and
// lock bits: the key is lowered to z, the lock bit is masked off, and the result is 1. With Alt
// added, control no longer stands alone and the result is 0.
int GtkEditorInputFilter::historyKeyOf(unsigned keyval, unsigned state) {
  if (gdk_keyval_to_lower(keyval) != GDK_KEY_z) return 0;
  // Caps Lock and Num Lock (and the pointer buttons) do not count.
  const unsigned modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                      GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
  if (modifiers == GDK_CONTROL_MASK) return 1;
  if (modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return 2;
  return 0;
}

}  // namespace norvale
