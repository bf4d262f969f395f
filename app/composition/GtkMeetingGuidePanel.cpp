/*
 * Puts one of two contents into a GtkContentSheet: a web view's own widget, or an error box built
 * here from a label and two buttons. setWebContent() and showError() each replace what the other
 * left and bring the shared State into line with it. The button handlers are handed that State, so
 * a click runs the action stored at that moment and does nothing when it is empty.
 */
#include "app/composition/GtkMeetingGuidePanel.h"

#include <gtk/gtk.h>

#include <cmath>
#include <stdexcept>

#include "platform/gtk/GtkContentSheet.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

struct GtkMeetingGuidePanel::State {
  State(const std::string& title, UISize value) : sheet(title, value), size(value) {}

  GtkContentSheet sheet;
  UISize size;
  std::function<GtkWindow*()> parent;
  GtkWidget* errorLabel = nullptr;
  std::function<void()> reload;
  std::function<void()> close;
};

namespace {

using State = GtkMeetingGuidePanel::State;

void onReload(GtkButton*, gpointer data) {
  // Copied: reloading replaces this view and may end the panel.
  if (auto reload = static_cast<State*>(data)->reload) reload();
}

// Runs a copy for the same reason as onReload(): if the action destroys the panel, the State and
// the function stored in it go while the call is still running.
void onClose(GtkButton*, gpointer data) {
  if (auto close = static_cast<State*>(data)->close) close();
}

}  // namespace

GtkMeetingGuidePanel::GtkMeetingGuidePanel(std::function<GtkWindow*()> parent,
                                           const std::string& title, UISize size)
    : state_(std::make_unique<State>(title, size)) {
  state_->parent = std::move(parent);
}

GtkMeetingGuidePanel::~GtkMeetingGuidePanel() {
  // The web view's widget belongs to its view.
  state_->sheet.setContent(nullptr);
}

void GtkMeetingGuidePanel::present() {
  // The parent is asked for at each call, so the sheet goes over the window that is current then;
  // without a `parent` function the sheet gets null.
  state_->sheet.present(state_->parent ? state_->parent() : nullptr);
}

void GtkMeetingGuidePanel::dismiss() {
  state_->sheet.dismiss();
}

std::optional<UISize> GtkMeetingGuidePanel::contentSize() const {
  // The size given at construction, not one measured from the widgets, so it is known before
  // anything is laid out.
  return state_->size;
}

void GtkMeetingGuidePanel::setWebContent(WebView& view) {
  // Checked before anything changes: a view of another kind throws and leaves the shown content
  // and the stored actions as they were.
  auto* webkit = dynamic_cast<WebKitGtkWebView*>(&view);
  if (!webkit) throw std::logic_error("the guide page is not in a WebKitGTK view");
  State& s = *state_;
  // The label belongs to the error view being replaced; the null makes errorTextForTesting()
  // answer with an empty string instead of reading it.
  s.errorLabel = nullptr;
  s.reload = nullptr;
  s.close = nullptr;
  // A GTK widget can have only one parent, so the view leaves its present place before the sheet
  // takes its widget.
  view.removeFromParent();
  s.sheet.setContent(webkit->widget());
}

void GtkMeetingGuidePanel::showError(std::string text, std::function<void()> reload,
                                     std::function<void()> close) {
  State& s = *state_;
  s.reload = std::move(reload);
  s.close = std::move(close);
  const int width = static_cast<int>(std::lround(s.size.width));

  GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
  s.errorLabel = gtk_label_new(text.c_str());
  gtk_widget_set_name(s.errorLabel, "zunka.guide.error");
  gtk_label_set_line_wrap(GTK_LABEL(s.errorLabel), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(s.errorLabel), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(s.errorLabel), GTK_JUSTIFY_CENTER);
  // Keeps the natural width tiny however long the text is, so that the size request below decides
  // where lines wrap. For a sheet 401 wide that request is 401 * 0.8 = 320.8, cut to 320.
  gtk_label_set_max_width_chars(GTK_LABEL(s.errorLabel), 1);
  gtk_label_set_selectable(GTK_LABEL(s.errorLabel), TRUE);
  gtk_widget_set_size_request(s.errorLabel, static_cast<int>(width * 0.8), -1);
  GtkWidget* reloadButton = gtk_button_new_with_label("再読み込み");
  gtk_widget_set_name(reloadButton, "zunka.guide.reload");
  GtkWidget* closeButton = gtk_button_new_with_label("ガイドを閉じる");
  gtk_widget_set_name(closeButton, "zunka.guide.close");
  for (GtkWidget* button : {reloadButton, closeButton})
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(stack), s.errorLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stack), reloadButton, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stack), closeButton, FALSE, FALSE, 0);
  g_signal_connect(reloadButton, "clicked", G_CALLBACK(onReload), &s);
  g_signal_connect(closeButton, "clicked", G_CALLBACK(onClose), &s);

  GtkWidget* container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_set_center_widget(GTK_BOX(container), stack);
  s.sheet.setContent(container);
}

GtkWindow* GtkMeetingGuidePanel::window() const {
  return state_->sheet.window();
}

std::string GtkMeetingGuidePanel::errorTextForTesting() const {
  if (!state_->errorLabel) return {};
  return gtk_label_get_text(GTK_LABEL(state_->errorLabel));
}

}  // namespace norvale
