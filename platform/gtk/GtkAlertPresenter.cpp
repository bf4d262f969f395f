/*
 * Shows an alert as a GTK message dialog, holds run() in a nested main loop until a response
 * arrives, and turns that response into an AlertChoice. Alerts raised from inside that loop stack
 * up in State::open, which run() extends before its loop and trims after it. dismissAll() and
 * withdrawInnermost() only mark entries and send a response; the matching run() picks up both once
 * its loop ends.
 */
#include "platform/gtk/GtkAlertPresenter.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkViewHelpers.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using gtk_views::kFirst;
using gtk_views::kSecond;
using gtk_views::kThird;
constexpr int kFourth = kThird + 1;

}  // namespace

struct GtkAlertPresenter::State {
  ModalRegistry* registry = nullptr;
  std::function<GtkWindow*()> parent;
  struct Open {
    GtkWidget* dialog = nullptr;
    int keepsWork = 0;  // the response dismissAll() gives it
    bool dismissed = false;
  };
  // The dialogs up now, innermost last.
  std::vector<Open> open;
  // Counts the run() calls that ended without a dismissed mark, closing by Escape included.
  int personAnswers = 0;
};

GtkAlertPresenter::GtkAlertPresenter(ModalRegistry& registry, std::function<GtkWindow*()> parent)
    : state_(std::make_unique<State>()) {
  state_->registry = &registry;
  state_->parent = std::move(parent);
}

GtkAlertPresenter::~GtkAlertPresenter() = default;

AlertChoice GtkAlertPresenter::run(const AlertRequest& request) {
  GtkWindow* parent = state_->parent ? state_->parent() : nullptr;
  // The text is passed as a "%s" argument, so a percent sign in a message is shown as it is.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (!request.informativeText.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             request.informativeText.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Buttons line up in the order they are added, the last one at the
  // trailing end: the default (first) button goes there.
  const bool three = !request.thirdButton.empty();
  const bool four = three && !request.fourthButton.empty();
  if (three) gtk_dialog_add_button(GTK_DIALOG(dialog), request.thirdButton.c_str(), kThird);
  if (four) gtk_dialog_add_button(GTK_DIALOG(dialog), request.fourthButton.c_str(), kFourth);
  if (!request.secondButton.empty())
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.secondButton.c_str(), kSecond);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.firstButton.c_str(), kFirst);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirst);

  ModalRegistry::Token token = state_->registry->beginApplicationModal();
  const auto held = GObjectPtr<GtkWidget>::sink(dialog);
  // Without a usable request.keepsWork this is the closing answer: GTK_RESPONSE_DELETE_EVENT
  // becomes third below, kFirst becomes first. A choice whose button is absent is passed over, so
  // fourth on a three-button alert still ends as third.
  int keepsWork = three ? GTK_RESPONSE_DELETE_EVENT : kFirst;
  if (request.keepsWork == AlertChoice::first) keepsWork = kFirst;
  if (request.keepsWork == AlertChoice::second && !request.secondButton.empty())
    keepsWork = kSecond;
  if (request.keepsWork == AlertChoice::third && three) keepsWork = kThird;
  if (request.keepsWork == AlertChoice::fourth && four) keepsWork = kFourth;
  state_->open.push_back({dialog, keepsWork, false});
  gtk_window_present(GTK_WINDOW(dialog));
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  auto& open = state_->open;
  bool dismissed = false;
  // Looks the entry up by its dialog, not its position, and drops it before the destroy so that no
  // later dismissal reaches a dead dialog.
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->dialog != dialog) continue;
    dismissed = it->dismissed;
    open.erase(it);
    break;
  }
  if (!dismissed) ++state_->personAnswers;
  token.reset();
  gtk_widget_destroy(dialog);
  if (response == kSecond) return AlertChoice::second;
  if (four && response == kFourth) return AlertChoice::fourth;
  // Escape gives GTK_RESPONSE_DELETE_EVENT, which is no button's id: with three buttons it lands
  // here, otherwise it falls through to first.
  if (three && response != kFirst) return AlertChoice::third;
  return AlertChoice::first;
}

int GtkAlertPresenter::presentingDepth() const {
  return static_cast<int>(state_->open.size());
}

void GtkAlertPresenter::dismissAll() {
  // Innermost first: each nested loop must end before the one around it.
  for (auto& shown : state_->open) shown.dismissed = true;
  // A copy, since sending a response runs signal handlers, and a change to state_->open would
  // invalidate the iterators.
  const std::vector<State::Open> open = state_->open;
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    gtk_dialog_response(GTK_DIALOG(it->dialog), it->keepsWork);
}

void GtkAlertPresenter::withdrawInnermost() {
  if (state_->open.empty()) return;
  State::Open& innermost = state_->open.back();
  // Set before the response, because run() reads the mark to leave personAnswers unchanged.
  innermost.dismissed = true;
  gtk_dialog_response(GTK_DIALOG(innermost.dialog), innermost.keepsWork);
}

int GtkAlertPresenter::personAnswers() const {
  return state_->personAnswers;
}

}  // namespace norvale
