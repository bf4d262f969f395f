/*
 * Builds the notice as a box with a label and a button, adds it to the window as a layer, and
 * turns button clicks into calls of `onButton`. The signal handler gets the heap-held State as its
 * data, which leads back to the view through `owner`. The box and the button have separate
 * visibility: the button can be set up while the whole notice is still hidden.
 */
#include "platform/gtk/GtkFailureNoticeView.h"

#include <gtk/gtk.h>

#include <exception>

#include "base/log/Log.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkShellWindow.h"

namespace norvale {

struct GtkFailureNoticeView::State {
  GtkFailureNoticeView* owner = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* button = nullptr;
  SignalConnection clicked;
};

namespace {

void onNoticeButton(GtkButton*, gpointer data) {
  auto* state = static_cast<GtkFailureNoticeView::State*>(data);
  // Works on a copy because the callback may destroy the view, and with it `onButton` and the
  // state. Neither is touched after the call.
  auto callback = state->owner->onButton;
  if (!callback) return;
  // An exception must not unwind through GTK's C frames, so it is logged and ends here.
  try {
    callback();
  } catch (...) {
    log::caught(log::Domain::ui, "failure notice button", std::current_exception());
  }
}

}  // namespace

GtkFailureNoticeView::GtkFailureNoticeView(GtkShellWindow& window)
    : state_(std::make_unique<State>()) {
  auto* s = state_.get();
  s->owner = this;
  s->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_name(s->box, "shell-failure-notice");
  gtk_widget_set_halign(s->box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(s->box, GTK_ALIGN_CENTER);
  s->label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(s->label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(s->label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(s->label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(s->label), 30);
  gtk_label_set_selectable(GTK_LABEL(s->label), FALSE);
  s->button = gtk_button_new_with_label("");
  gtk_widget_set_halign(s->button, GTK_ALIGN_CENTER);
  // Keeps a show-all on an ancestor from revealing the button before it has a title; setButton
  // alone shows it.
  gtk_widget_set_no_show_all(s->button, TRUE);
  s->clicked = SignalConnection::connect(s->button, "clicked", G_CALLBACK(onNoticeButton), s);
  gtk_box_pack_start(GTK_BOX(s->box), s->label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(s->box), s->button, FALSE, FALSE, 0);
  // Shown separately, since setVisible later shows just the box and not its children.
  gtk_widget_show(s->label);
  window.addLayer(s->box, false);
  // Made hidden: the owner shows it when the page cannot run.
  gtk_widget_set_no_show_all(s->box, TRUE);
  gtk_widget_hide(s->box);
}

GtkFailureNoticeView::~GtkFailureNoticeView() {
  // Disconnected first so that no click can reach the state while the widgets go away. Destroying
  // the box also takes it out of its parent and destroys the label and button.
  state_->clicked.reset();
  gtk_widget_destroy(state_->box);
}

void GtkFailureNoticeView::setVisible(bool visible) {
  gtk_widget_set_visible(state_->box, visible);
}

bool GtkFailureNoticeView::isVisible() const {
  return gtk_widget_get_visible(state_->box);
}

void GtkFailureNoticeView::setText(std::string text) {
  gtk_label_set_text(GTK_LABEL(state_->label), text.c_str());
}

// Without a title the button is hidden and keeps its last label; an empty title still shows a
// button.
void GtkFailureNoticeView::setButton(std::optional<std::string> title) {
  if (title) gtk_button_set_label(GTK_BUTTON(state_->button), title->c_str());
  gtk_widget_set_visible(state_->button, title.has_value());
}

GtkWidget* GtkFailureNoticeView::widget() const {
  return state_->box;
}

GtkWidget* GtkFailureNoticeView::label() const {
  return state_->label;
}

GtkWidget* GtkFailureNoticeView::button() const {
  return state_->button;
}

}  // namespace norvale
