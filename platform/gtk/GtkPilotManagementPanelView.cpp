/*
 * Builds the panel's widgets once, in the constructor, and afterwards only shows, hides and
 * refills them. Content comes in through setAccounts() and apply(); clicks, selection changes and
 * the close button go out through static signal handlers, which look up the owner's actions() at
 * that moment and call one of its methods. The handlers, the button targets and the methods share
 * one heap-allocated State whose address stays the same for the panel's life, so GTK can hold raw
 * pointers to it until the destructor disconnects the signals. alert() spins a nested main loop,
 * so the panel may be closed or destroyed while it waits; State's dialog pointer and weak pointers
 * let it get out cleanly.
 */
#include "platform/gtk/GtkPilotManagementPanelView.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "base/check/WeakPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkViewHelpers.h"

namespace norvale {

namespace {

using gtk_views::kFirst;
using gtk_views::kSecond;

// The width is fixed from two sides: a maximum of one character keeps long text from widening the
// natural size, and the request holds the label at 510, so text wraps there and adds height
// instead. Word-char wrapping also breaks a word that is longer than a line.
GtkWidget* leadingWrappingLabel(const char* identifier) {
  GtkWidget* label = gtk_label_new("");
  gtk_widget_set_name(label, identifier);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_widget_set_size_request(label, 510, -1);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

}  // namespace

// The widget pointers are borrowed: all but the dialog belong to the window's tree and die with
// it. The dialog is set only while alert() waits in its loop, which is how close() and the
// destructor know there is a loop to end.
struct GtkPilotManagementPanelView::State {
  GtkPilotManagementPanelView* owner = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* accounts = nullptr;
  GtkWidget* detail = nullptr;
  GtkWidget* feedback = nullptr;
  GtkWidget* approve = nullptr;
  GtkWidget* reject = nullptr;
  GtkWidget* changeAccess = nullptr;
  GtkWidget* reissue = nullptr;
  GtkWidget* refresh = nullptr;
  GtkWidget* next = nullptr;
  GtkWidget* dialog = nullptr;
  std::vector<SignalConnection> signals;
  // True while setAccounts() rebuilds the list, so that changes made by code are not reported as
  // the user's choice.
  bool filling = false;
  // Last. Invalidated by the destructor, which a handler may run inside
  // alert()'s nested loop.
  WeakPtrFactory<State> weakFactory{this};
};

namespace {

using PilotPanelState = GtkPilotManagementPanelView::State;
using PilotHandler = void (PilotManagementPanelActions::*)();

// What one button's click needs: where to find the actions and which of them to call. Each button
// owns its target as object data.
struct PilotButtonTarget {
  PilotPanelState* state;
  PilotHandler handler;
};

// The clicked signal can also be emitted from code on an insensitive button, so sensitivity, as
// last set by apply(), is checked again. With no actions set, the click does nothing.
void onPilotPanelButton(GtkButton* button, gpointer data) {
  auto* target = static_cast<PilotButtonTarget*>(data);
  if (!gtk_widget_is_sensitive(GTK_WIDGET(button))) return;
  // Read before the call: the action may destroy the panel.
  if (PilotManagementPanelActions* actions = target->state->owner->actions())
    (actions->*(target->handler))();
}

void onAccountChanged(GtkComboBox*, gpointer data) {
  auto* state = static_cast<PilotPanelState*>(data);
  if (state->filling) return;
  if (PilotManagementPanelActions* actions = state->owner->actions()) actions->selectionChanged();
}

// Returning TRUE stops GTK's default handling, which would destroy the window; it is only hidden
// and show() can bring it back.
gboolean onPilotPanelDelete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* state = static_cast<PilotPanelState*>(data);
  // The handler may destroy the panel with its window: hide first.
  gtk_widget_hide(window);
  // Nothing may read the state after this call, since the panel may be gone by then.
  if (PilotManagementPanelActions* actions = state->owner->actions()) actions->willClose();
  return TRUE;
}

}  // namespace

// Creates the whole tree while the window is still hidden, connects the signals and ends by
// applying a default content, so the buttons have a defined state before the first real apply().
GtkPilotManagementPanelView::GtkPilotManagementPanelView()
    : state_(std::make_unique<PilotPanelState>()) {
  PilotPanelState& s = *state_;
  s.owner = this;
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, "試用者の管理");
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_default_size(window, 560, 310);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  // 520 × 270 plus the 20-point margins gives 560 × 310. A window that can't be resized follows
  // its content's request, so this is what sets the size; it is a minimum, and long wrapped text
  // can still make the panel taller.
  gtk_widget_set_size_request(column, 560 - 40, 310 - 40);
  for (auto side : {gtk_widget_set_margin_start, gtk_widget_set_margin_end,
                    gtk_widget_set_margin_top, gtk_widget_set_margin_bottom})
    side(column, 20);
  gtk_container_add(GTK_CONTAINER(s.window), column);

  s.accounts = gtk_combo_box_text_new();
  gtk_widget_set_name(s.accounts, "zunka.pilot.accounts");
  gtk_widget_set_size_request(s.accounts, 510, -1);
  gtk_widget_set_halign(s.accounts, GTK_ALIGN_START);
  // The combo box has no visible caption, so assistive technology gets its name from here.
  if (AtkObject* accessible = gtk_widget_get_accessible(s.accounts))
    atk_object_set_name(accessible, "申請者・試用者");
  s.detail = leadingWrappingLabel("zunka.pilot.detail");
  s.feedback = leadingWrappingLabel("zunka.pilot.feedback");

  // One row of the button table; slot is the State field that receives the new widget.
  struct Made {
    GtkWidget** slot;
    const char* identifier;
    const char* title;
    PilotHandler handler;
  };
  GtkWidget* commands = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* lists = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  // Table order is display order within each row.
  const Made buttons[] = {
      {&s.approve, "zunka.pilot.approve", "承認して招待リンクを発行",
       &PilotManagementPanelActions::approve},
      {&s.reject, "zunka.pilot.reject", "却下", &PilotManagementPanelActions::reject},
      {&s.changeAccess, "zunka.pilot.change-access", "利用停止",
       &PilotManagementPanelActions::toggleAccess},
      {&s.reissue, "zunka.pilot.reissue", "招待リンクを再発行",
       &PilotManagementPanelActions::reissue},
      {&s.refresh, "zunka.pilot.refresh", "一覧を更新", &PilotManagementPanelActions::reload},
      {&s.next, "zunka.pilot.next", "次のページ", &PilotManagementPanelActions::nextPage},
  };
  for (const Made& made : buttons) {
    GtkWidget* button = gtk_button_new_with_label(made.title);
    gtk_widget_set_name(button, made.identifier);
    *made.slot = button;
    // Freed by the button when its object data is cleared, so it lives as long as the signal that
    // is handed it.
    auto* target = new PilotButtonTarget{&s, made.handler};
    g_object_set_data_full(G_OBJECT(button), "norvale-pilot-target", target,
                           [](gpointer data) { delete static_cast<PilotButtonTarget*>(data); });
    s.signals.push_back(
        SignalConnection::connect(button, "clicked", G_CALLBACK(onPilotPanelButton), target));
    // Compares field addresses, not widgets: refresh and next go to the list row, the other four
    // to the command row.
    const bool listButton = made.slot == &s.refresh || made.slot == &s.next;
    gtk_box_pack_start(GTK_BOX(listButton ? lists : commands), button, FALSE, FALSE, 0);
  }

  for (GtkWidget* part : {s.accounts, s.detail, commands, lists, s.feedback})
    gtk_box_pack_start(GTK_BOX(column), part, FALSE, FALSE, 0);

  s.signals.push_back(
      SignalConnection::connect(s.accounts, "changed", G_CALLBACK(onAccountChanged), &s));
  s.signals.push_back(
      SignalConnection::connect(s.window, "delete-event", G_CALLBACK(onPilotPanelDelete), &s));
  // Shows the column and its contents but not the window, which stays hidden until show().
  gtk_widget_show_all(column);
  apply({});
}

// The order matters. Weak pointers go first, so an alert() still on the stack finds the state dead
// when its loop returns; then the dialog is answered to end that loop. Signals are disconnected
// before the window is destroyed, so no handler runs during teardown.
GtkPilotManagementPanelView::~GtkPilotManagementPanelView() {
  PilotPanelState& s = *state_;
  s.weakFactory.invalidateWeakPtrs();
  if (s.dialog) gtk_dialog_response(GTK_DIALOG(s.dialog), GTK_RESPONSE_DELETE_EVENT);
  s.signals.clear();
  gtk_widget_destroy(s.window);
}

// Centring is requested before the window is mapped; presenting also raises a panel that is
// already open.
void GtkPilotManagementPanelView::show() {
  gtk_window_set_position(GTK_WINDOW(state_->window), GTK_WIN_POS_CENTER);
  gtk_widget_show(state_->window);
  gtk_window_present(GTK_WINDOW(state_->window));
}

// Answers an open alert as if its dialog had been closed, then hides the window. Hiding emits no
// delete-event, so willClose() is not called on this path.
void GtkPilotManagementPanelView::close() {
  if (state_->dialog) gtk_dialog_response(GTK_DIALOG(state_->dialog), GTK_RESPONSE_DELETE_EVENT);
  gtk_widget_hide(state_->window);
}

bool GtkPilotManagementPanelView::visible() const {
  return gtk_widget_get_visible(state_->window);
}

// Replaces the whole list without calling selectionChanged(). A missing or out-of-range selection
// leaves no row active: with three titles, 2 selects the last one and 3 gives -1.
void GtkPilotManagementPanelView::setAccounts(std::vector<std::string> titles,
                                              std::optional<std::size_t> selected) {
  PilotPanelState& s = *state_;
  s.filling = true;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(s.accounts));
  for (const std::string& title : titles)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(s.accounts), title.c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(s.accounts), selected && *selected < titles.size()
                                                          ? static_cast<int>(*selected)
                                                          : -1);
  s.filling = false;
}

// GTK reports -1 when no row is active. Otherwise the index matches the order of the titles last
// given to setAccounts().
std::optional<std::size_t> GtkPilotManagementPanelView::selectedIndex() const {
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(state_->accounts));
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// Overwrites everything except the access button's title, which keeps its last text when the new
// one is empty. An empty detail or feedback does clear its label. Label texts are set as plain
// text, not markup.
void GtkPilotManagementPanelView::apply(const PilotManagementContent& content) {
  PilotPanelState& s = *state_;
  gtk_widget_set_sensitive(s.accounts, content.accounts);
  gtk_widget_set_sensitive(s.refresh, content.refresh);
  gtk_widget_set_sensitive(s.next, content.next);
  gtk_widget_set_sensitive(s.approve, content.approve);
  gtk_widget_set_sensitive(s.reject, content.reject);
  gtk_widget_set_sensitive(s.changeAccess, content.changeAccess);
  gtk_widget_set_sensitive(s.reissue, content.reissue);
  if (!content.changeAccessTitle.empty())
    gtk_button_set_label(GTK_BUTTON(s.changeAccess), content.changeAccessTitle.c_str());
  gtk_label_set_text(GTK_LABEL(s.detail), content.detail.c_str());
  gtk_label_set_text(GTK_LABEL(s.feedback), content.feedback.c_str());
}

// Blocks the caller until the dialog is answered, while the main loop keeps delivering other
// events. Messages go through "%s", so a percent sign in them is shown as it is.
AlertChoice GtkPilotManagementPanelView::alert(const AlertRequest& request) {
  PilotPanelState& s = *state_;
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(s.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (!request.informativeText.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             request.informativeText.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  // The default (first) button sits at the trailing end.
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.secondButton.c_str(), kSecond);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.firstButton.c_str(), kFirst);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirst);
  // Keeps the dialog object valid even if it is destroyed inside the loop, so that it can still be
  // passed to the destroy call afterwards.
  const auto held = GObjectPtr<GtkWidget>::sink(dialog);
  // Must be taken before the loop starts, because the loop may outlast the panel and its State.
  const WeakPtr<PilotPanelState> alive = s.weakFactory.weakPtr();
  s.dialog = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // From here on s would dangle if the panel were destroyed, so this returns without touching it
  // and confirms nothing.
  if (!alive) return AlertChoice::second;
  s.dialog = nullptr;
  // Escape or closing the dialog is no confirmation.
  return response == kFirst ? AlertChoice::first : AlertChoice::second;
}

GtkWindow* GtkPilotManagementPanelView::window() const {
  return GTK_WINDOW(state_->window);
}

GtkWindow* GtkPilotManagementPanelView::alertForTesting() const {
  return state_->dialog ? GTK_WINDOW(state_->dialog) : nullptr;
}

}  // namespace norvale
