#include "platform/gtk/GtkFileDropRouter.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/ui/FileDropHandler.h"

namespace norvale {

namespace {

constexpr char kURIList[] = "text/uri-list";

}  // namespace

struct GtkFileDropRouter::State {
  struct Cover {
    GObjectPtr<GtkWidget> widget;
    std::vector<SignalConnection> signals;
  };

  GtkWidget* view = nullptr;  // outlives the router
  FileDropHandler* handler = nullptr;
  std::vector<SignalConnection> viewSignals;
  std::vector<Cover> covers;
  // The drop whose URIs were asked for, and the drag as it was then.
  GObjectPtr<GdkDragContext> pending;
  FileDrag pendingDrag;
  // The routed widget (the view or a cover) whose last motion the handler
  // took, and that motion's drag (held, so that a later drag can never be
  // mistaken for it); cleared when the drag leaves or drops.
  GtkWidget* over = nullptr;
  GObjectPtr<GdkDragContext> overContext;

  // (x, y) of `widget` (the view or a cover over it) in the view's coordinates.
  FileDrag describe(GtkWidget* widget, GdkDragContext* context, int x, int y) const {
    if (widget != view && x >= 0 && y >= 0)
      gtk_widget_translate_coordinates(widget, view, x, y, &x, &y);
    return describe(context, x, y);
  }

  FileDrag describe(GdkDragContext* context, int x, int y) const {
    std::vector<std::string> types;
    for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
      auto name = GCharPtr::adopt(gdk_atom_name(GDK_POINTER_TO_ATOM(item->data)));
      types.emplace_back(name ? name.get() : "");
    }
    FileDrag drag;
    drag.carriesFileURLs = offersFileURLs(types);
    // GTK knows the source widget only for drags that started in this process.
    drag.fromThisApplication = gtk_drag_get_source_widget(context) != nullptr;
    drag.allowsCopy = gdk_drag_context_get_actions(context) & GDK_ACTION_COPY;
    drag.overViewWindow = gdk_drag_context_get_dest_window(context) == nullptr ||
                          gdk_window_get_toplevel(gdk_drag_context_get_dest_window(context)) ==
                              gtk_widget_get_window(gtk_widget_get_toplevel(view));
    drag.location = {static_cast<double>(x), static_cast<double>(y)};
    return drag;
  }

  void dropPending() { pending.reset(); }

  void setOver(GtkWidget* widget, GdkDragContext* context) {
    over = widget;
    if (context == overContext.get()) return;
    overContext = GObjectPtr<GdkDragContext>::retain(context);
  }
};

namespace {

using DropRouterState = GtkFileDropRouter::State;

gboolean onRouterDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) {
  auto* s = static_cast<DropRouterState*>(data);
  FileDrag drag = s->describe(widget, context, x, y);
  auto operation = s->handler->dragMoved(drag);
  if (!operation) return FALSE;  // the view's own
  s->setOver(widget, context);
  gdk_drag_status(context, *operation == DragOperation::copy ? GDK_ACTION_COPY : GdkDragAction(0),
                  time);
  return TRUE;
}

void onLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* s = static_cast<DropRouterState*>(data);
  // A drag that crosses from the view onto a cover (the indicator, shown by
  // that very drag) or back reaches the new widget's motion first and the
  // old widget's leave after it. It is still over the routed area: telling
  // the handler it left would hide the indicator again, and the next motion
  // would show it, on and off with every move.
  if (s->over && s->over != widget && s->overContext.get() == context) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    return;
  }
  s->setOver(nullptr, nullptr);
  FileDrag drag = s->describe(context, -1, -1);
  if (s->handler->dragLeft(&drag)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean onDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                gpointer data) {
  auto* s = static_cast<DropRouterState*>(data);
  s->setOver(nullptr, nullptr);
  FileDrag drag = s->describe(widget, context, x, y);
  auto prepared = s->handler->prepareDrop(drag);
  if (!prepared) return FALSE;
  if (!*prepared) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  s->dropPending();
  s->pending = GObjectPtr<GdkDragContext>::retain(context);
  s->pendingDrag = drag;
  // The data comes back to the widget that asks for it.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kURIList), time);
  return TRUE;
}

void onDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                    GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* s = static_cast<DropRouterState*>(data);
  if (!s->pending || context != s->pending.get()) return;  // the view's own
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  FileDrag drag = s->pendingDrag;
  s->dropPending();
  std::vector<std::string> uris;
  if (auto list = GStrvPtr::adopt(gtk_selection_data_get_uris(selection)))
    for (gchar** uri = list.get(); *uri; ++uri) uris.emplace_back(*uri);
  auto taken = s->handler->performDrop(drag, uris);
  gtk_drag_finish(context, taken.value_or(false), FALSE, time);
}

std::vector<SignalConnection> connectDragSignals(GtkWidget* widget, DropRouterState* s) {
  std::vector<SignalConnection> signals;
  signals.push_back(
      SignalConnection::connect(widget, "drag-motion", G_CALLBACK(onRouterDragMotion), s));
  signals.push_back(SignalConnection::connect(widget, "drag-leave", G_CALLBACK(onLeave), s));
  signals.push_back(SignalConnection::connect(widget, "drag-drop", G_CALLBACK(onDrop), s));
  signals.push_back(
      SignalConnection::connect(widget, "drag-data-received", G_CALLBACK(onDataReceived), s));
  return signals;
}

}  // namespace

GtkFileDropRouter::GtkFileDropRouter(GtkWidget* view, FileDropHandler& handler)
    : state_(std::make_unique<DropRouterState>()) {
  auto* s = state_.get();
  s->view = view;
  s->handler = &handler;

  // File URLs first, then whatever the view already takes.
  // The view keeps its own number for the type when it had it: it tells
  // the data it fetches apart by that number.
  GtkTargetList* own = gtk_drag_dest_get_target_list(view);
  guint uriInfo = 0;
  if (own) gtk_target_list_find(own, gdk_atom_intern_static_string(kURIList), &uriInfo);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string(kURIList), 0, uriInfo);
  if (own) {
    int count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(own, &count);
    for (int i = 0; i < count; ++i)
      if (std::string(entries[i].target) != kURIList)
        gtk_target_list_add(targets, gdk_atom_intern(entries[i].target, FALSE), entries[i].flags,
                            entries[i].info);
    gtk_target_table_free(entries, count);
  } else {
    gtk_drag_dest_set(view, GtkDestDefaults(0), nullptr, 0, GDK_ACTION_COPY);
  }
  gtk_drag_dest_set_target_list(view, targets);
  gtk_target_list_unref(targets);

  s->viewSignals = connectDragSignals(view, s);
}

void GtkFileDropRouter::addCover(GtkWidget* cover) {
  auto* s = state_.get();
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string(kURIList), 0, 0);
  gtk_drag_dest_set(cover, GtkDestDefaults(0), nullptr, 0,
                    GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  gtk_drag_dest_set_target_list(cover, targets);
  gtk_target_list_unref(targets);
  s->covers.push_back({GObjectPtr<GtkWidget>::retain(cover), connectDragSignals(cover, s)});
}

GtkFileDropRouter::~GtkFileDropRouter() {
  for (auto& cover : state_->covers) {
    cover.signals.clear();
    gtk_drag_dest_unset(cover.widget.get());
  }
  state_->covers.clear();
  state_->viewSignals.clear();
  state_->dropPending();
  state_->setOver(nullptr, nullptr);
}

}  // namespace norvale
