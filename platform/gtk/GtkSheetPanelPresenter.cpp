/*
 * Turns a SheetPanelRequest into a modal sheet window: begin() makes one widget per item, gives
 * them to a GtkSheetWindow, registers the sheet with the ModalRegistry and returns a handle. The
 * handle is the one strong owner of the panel's state, while buttons and the close request reach
 * that state through weak pointers and do nothing once it has ended. Ending, by call or by
 * destroying the handle, undoes the registration, takes the borrowed widgets back out and only
 * then destroys the window. Panels also hold the presenter's own data weakly, so one may end after
 * the presenter is gone.
 */
#include "platform/gtk/GtkSheetPanelPresenter.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkPanelContent.h"
#include "platform/gtk/GtkSheetWindow.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTextField.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

struct GtkSheetPanelPresenter::Shared {
  ModalRegistry* registry = nullptr;
  DesktopSettings* settings = nullptr;
  UIColorPair fill;
  UIColorPair text;
  Layout layout;
  std::function<void(GtkWindow*)> adopt;
  std::vector<GtkWidget*> shown;  // sheet windows up now, in begin order
};

namespace {

// What one shown panel keeps: its sheet, its registration, the fields to
// hand back and the actions its buttons run.
struct PanelState {
  // Weak, so a panel that outlives its presenter simply skips the removal from the list of shown
  // sheets.
  std::weak_ptr<GtkSheetPanelPresenter::Shared> presenter;
  std::unique_ptr<GtkSheetWindow> sheet;
  ModalRegistry::Token token;
  std::uint64_t identity = 0;
  // The fields' entries and the views, held here: their owner may destroy
  // them before the panel ends.
  std::vector<GObjectPtr<GtkWidget>> fields;
  std::vector<std::function<void()>> actions;  // by button index; the close button last
  bool shown = false;

  void end() {
    // The handle's destructor calls this again after an explicit end(), so a second call must do
    // nothing. Clearing the flag before the teardown also makes calls and clicks that arrive
    // during it return at once.
    if (!shown) return;
    shown = false;
    token.reset();
    if (auto shared = presenter.lock()) {
      auto& list = shared->shown;
      // Needs the sheet still alive, since its window pointer is the key to remove.
      list.erase(std::remove(list.begin(), list.end(), sheet->window()), list.end());
    }
    sheet->end();
    // Destroying a window destroys the widgets inside it, so the borrowed ones have to leave
    // before sheet.reset(). An entry its owner has already destroyed has no parent any more and is
    // passed over.
    for (const auto& field : fields)
      if (GtkWidget* parent = gtk_widget_get_parent(field.get()))
        gtk_container_remove(GTK_CONTAINER(parent), field.get());
    fields.clear();
    sheet.reset();
  }
};

// The handler data of one button: the panel it belongs to and which action.
struct ButtonBinding {
  // Weak because the state owns the sheet, the sheet its button and the button this binding: a
  // strong pointer would let the state keep itself alive.
  std::weak_ptr<PanelState> panel;
  std::size_t index = 0;
};

void onButtonClicked(GtkButton*, gpointer data) {
  auto* binding = static_cast<ButtonBinding*>(data);
  auto panel = binding->panel.lock();
  if (!panel || !panel->shown || binding->index >= panel->actions.size()) return;
  // A copy: the action may end and destroy the panel while it runs.
  auto action = panel->actions[binding->index];
  // Without this the handler's own reference would keep the state alive until the action returned,
  // even if the action destroyed the panel.
  panel.reset();
  if (!action) return;
  // The caller is GTK's C code, which a C++ exception must not unwind through.
  try {
    action();
  } catch (...) {
    log::caught(log::Domain::ui, "sheet panel button", std::current_exception());
  }
}

GtkWidget* makeButton(const std::string& title, const std::shared_ptr<PanelState>& panel,
                      std::size_t index) {
  GtkWidget* button = gtk_button_new_with_label(title.c_str());
  // The binding belongs to the signal connection, whose destroy notifier deletes it when the
  // button goes.
  auto* binding = new ButtonBinding{panel, index};
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(onButtonClicked), binding,
      [](gpointer data, GClosure*) { delete static_cast<ButtonBinding*>(data); },
      static_cast<GConnectFlags>(0));
  return button;
}

GtkWidget* sheetLabel(const std::string& text, bool secondary) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Breaks between words, and inside a word only when it is too long for a line, so one long word
  // cannot force the column wider.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);  // wrap at the column's width
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  if (secondary) gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
  return label;
}

// Holds the state even after end(), so isShown() and identity() still answer then.
class GtkSheetPanel final : public SheetPanel {
 public:
  explicit GtkSheetPanel(std::shared_ptr<PanelState> state) : state_(std::move(state)) {}
  ~GtkSheetPanel() override { state_->end(); }

  void end() override { state_->end(); }
  bool isShown() const override { return state_->shown; }
  std::uint64_t identity() const override { return state_->identity; }

 private:
  std::shared_ptr<PanelState> state_;
};

}  // namespace

GtkSheetPanelPresenter::GtkSheetPanelPresenter(ModalRegistry& registry, DesktopSettings& settings,
                                               UIColorPair fill, UIColorPair text, Layout layout,
                                               std::function<void(GtkWindow*)> adopt)
    : shared_(std::make_shared<Shared>()) {
  shared_->registry = &registry;
  shared_->settings = &settings;
  shared_->fill = fill;
  shared_->text = text;
  shared_->layout = std::move(layout);
  shared_->adopt = std::move(adopt);
}

GtkSheetPanelPresenter::~GtkSheetPanelPresenter() = default;

std::unique_ptr<SheetPanel> GtkSheetPanelPresenter::begin(MainWindow& parent,
                                                          SheetPanelRequest request) {
  auto state = std::make_shared<PanelState>();
  state->presenter = shared_;
  std::vector<GtkWidget*> views;
  for (const PanelItem& item : request.items) {
    switch (item.kind) {
      case PanelItem::Kind::label:
      case PanelItem::Kind::secondaryLabel:
        views.push_back(sheetLabel(item.text, item.kind == PanelItem::Kind::secondaryLabel));
        break;
      case PanelItem::Kind::textField:
        // A field of another UITextField class has no GTK entry to place, so the item adds nothing
        // to the sheet.
        if (auto* field = dynamic_cast<GtkTextField*>(item.field)) {
          field->detach();
          state->fields.push_back(GObjectPtr<GtkWidget>::retain(field->widget()));
          views.push_back(field->widget());
        }
        break;
      case PanelItem::Kind::view:
        if (auto* content = dynamic_cast<GtkPanelContent*>(item.content)) {
          GtkWidget* widget = content->widget();
          // Leaving the old parent drops that parent's reference, so the content must hold one of
          // its own, as GtkSharingPanelControls does.
          if (GtkWidget* parent = gtk_widget_get_parent(widget))
            gtk_container_remove(GTK_CONTAINER(parent), widget);
          state->fields.push_back(GObjectPtr<GtkWidget>::retain(widget));
          views.push_back(widget);
        }
        break;
      case PanelItem::Kind::button: {
        // Pushed before the button is made, because the button's index is the last position. With
        // two button items they get 0 and 1, and the close button gets 2.
        state->actions.push_back(item.action);
        // The sheet stretches its views across the column: a row keeps the
        // button at its natural width, at the row's start.
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_pack_start(GTK_BOX(row), makeButton(item.text, state, state->actions.size() - 1),
                           FALSE, FALSE, 0);
        views.push_back(row);
      } break;
    }
  }
  // Has to follow the loop: onCloseRequest takes the last action as the close action.
  state->actions.push_back(request.onClose);
  GtkWidget* close = makeButton(request.closeTitle, state, state->actions.size() - 1);

  auto* shellWindow = dynamic_cast<GtkShellWindow*>(&parent);
  GtkWindow* parentWindow = shellWindow ? GTK_WINDOW(shellWindow->window()) : nullptr;
  const UISize parentSize = parent.contentSize();
  const bool hasHeading = !request.heading.empty();
  // Fills in what is known here, and the sheet adds its scroller's width and a function that
  // measures the column. The constant true says that there is a close button, which this method
  // always makes.
  auto layout = [shared = shared_, hasHeading, width = request.preferredWidth, parentSize](
                    double scrollerWidth, const std::function<double(double)>& fitting) {
    return shared->layout(hasHeading, width, parentSize, true, scrollerWidth, fitting);
  };
  state->sheet = std::make_unique<GtkSheetWindow>(
      parentWindow, *shared_->settings, shared_->fill, shared_->text,
      hasHeading ? std::optional<std::string>(request.heading) : std::nullopt, views, close,
      layout);
  // The window manager's close asks like the close button does.
  std::weak_ptr<PanelState> weak = state;
  // Weak for the same reason as the buttons: the sheet that stores this function is owned by the
  // state.
  state->sheet->onCloseRequest = [weak] {
    auto panel = weak.lock();
    if (!panel || !panel->shown || panel->actions.empty()) return;
    auto onClose = panel->actions.back();
    panel.reset();
    if (onClose) onClose();
  };
  if (!parentWindow)
    gtk_window_set_position(GTK_WINDOW(state->sheet->window()), GTK_WIN_POS_CENTER);
  if (shared_->adopt) shared_->adopt(GTK_WINDOW(state->sheet->window()));

  state->token = shared_->registry->attachSheet(parent.identity());
  // Copied out of the token because end() resets the token while the handle can still be asked for
  // its identity.
  state->identity = state->token.identity();
  // Set before the sheet is presented, since clicks and close requests are ignored while it is
  // false.
  state->shown = true;
  shared_->shown.push_back(state->sheet->window());
  state->sheet->begin();
  return std::make_unique<GtkSheetPanel>(std::move(state));
}

// begin() only places fields that are GtkTextFields, so fields for its requests should come from
// here.
std::unique_ptr<UITextField> GtkSheetPanelPresenter::makeTextField() {
  return std::make_unique<GtkTextField>();
}

GtkWindow* GtkSheetPanelPresenter::shownSheetForTesting() const {
  return shared_->shown.empty() ? nullptr : GTK_WINDOW(shared_->shown.back());
}

}  // namespace norvale
