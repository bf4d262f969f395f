/*
 * Adds the pane to the overlay on mount() and takes it out on unmount(), while the references in
 * State keep both widgets alive in between.
 */
#include "platform/gtk/GtkEditorPaneMount.h"

#include <gtk/gtk.h>

#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkPaneSurface.h"

namespace norvale {

struct GtkEditorPaneMount::State {
  GObjectPtr<GtkWidget> overlay;
  GObjectPtr<GtkWidget> pane;
  std::shared_ptr<GtkPaneSurface> surface;
  bool mounted = false;
};

GtkEditorPaneMount::GtkEditorPaneMount(GtkWidget* overlay, GtkWidget* pane)
    : state_(std::make_unique<State>()) {
  state_->overlay = GObjectPtr<GtkWidget>::retain(overlay);
  state_->pane = GObjectPtr<GtkWidget>::retain(pane);
  state_->surface = std::make_shared<GtkPaneSurface>(pane);
  gtk_widget_set_halign(pane, GTK_ALIGN_FILL);
  gtk_widget_set_valign(pane, GTK_ALIGN_FILL);
  gtk_widget_set_hexpand(pane, TRUE);
  gtk_widget_set_vexpand(pane, TRUE);
}

GtkEditorPaneMount::~GtkEditorPaneMount() {
  unmount();
}

std::shared_ptr<PaneSurface> GtkEditorPaneMount::surface() const {
  return state_->surface;
}

// A pane that is already a child of the overlay is moved to the end of the overlay's order,
// position -1, which draws it on top. Mounting twice does nothing the second time.
void GtkEditorPaneMount::mount() {
  State& s = *state_;
  if (s.mounted) return;
  if (gtk_widget_get_parent(s.pane.get()) != s.overlay.get())
    gtk_overlay_add_overlay(GTK_OVERLAY(s.overlay.get()), s.pane.get());
  else
    gtk_overlay_reorder_overlay(GTK_OVERLAY(s.overlay.get()), s.pane.get(), -1);
  gtk_widget_show(s.pane.get());
  s.mounted = true;
}

// The parent is checked because the pane may have been moved to another container since mount(),
// and removing it from the wrong one is a GTK error. The destructor relies on this doing nothing
// when unmounted.
void GtkEditorPaneMount::unmount() {
  State& s = *state_;
  if (!s.mounted) return;
  s.mounted = false;
  if (gtk_widget_get_parent(s.pane.get()) == s.overlay.get())
    gtk_container_remove(GTK_CONTAINER(s.overlay.get()), s.pane.get());
}

bool GtkEditorPaneMount::mounted() const {
  return state_->mounted;
}

void GtkEditorPaneMount::focus() {
  gtk_widget_grab_focus(state_->pane.get());
}

}  // namespace norvale
