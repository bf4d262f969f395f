/*
 * Builds the application menu as a GMenu and backs its items with GSimpleActions added to the
 * GtkApplication, where menu entries find them as "app." plus the name. install() lays out the
 * sections; setSupplement() refills the first and last of them without touching the rest.
 * Application and supplement items end in owner->onActivate, while edit items go to the focused
 * widget of the active window. The handlers carry a bare State pointer, so they are disconnected
 * before State goes, and the application has to outlive the menu.
 */
#include "platform/gtk/GtkAppMenu.h"

#include <gtk/gtk.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkEditorInputFilter.h"
#include "platform/ui/EditorInputOwner.h"

namespace norvale {

struct GtkAppMenu::State {
  GtkAppMenu* owner = nullptr;
  GtkApplication* application = nullptr;
  GObjectPtr<GMenu> menu = GObjectPtr<GMenu>::adopt(g_menu_new());
  // The supplement's sections, first and last in `menu` once installed.
  GObjectPtr<GMenu> leading = GObjectPtr<GMenu>::adopt(g_menu_new());
  GObjectPtr<GMenu> trailing = GObjectPtr<GMenu>::adopt(g_menu_new());
  // The application items' actions by name, and the edit commands by their
  // action's name.
  std::map<std::string, GObjectPtr<GSimpleAction>, std::less<>> actions;
  // Maps an action name to its command, "edit-copy" to "copy"; setEnabled() also uses it to tell
  // edit actions apart.
  std::map<std::string, std::string, std::less<>> editCommands;
  std::vector<std::string> installed;  // action names added to the application
  // The actions' "activate" handlers; the application holds the edit actions.
  std::vector<SignalConnection> signals;
  // The supplement's actions by name, with their handlers.
  std::vector<std::string> supplement;
  std::vector<SignalConnection> supplementSignals;

  // Handlers go first, while their actions still exist. Removal is by name, so supplement names
  // must differ from those install() registered. Names of text lines were never put in `actions`,
  // and erasing them does nothing. The two GMenu objects are emptied but kept, because `menu`
  // links to them.
  void removeSupplement() {
    supplementSignals.clear();
    for (const std::string& name : supplement) {
      g_action_map_remove_action(G_ACTION_MAP(application), name.c_str());
      actions.erase(name);
    }
    supplement.clear();
    g_menu_remove_all(leading.get());
    g_menu_remove_all(trailing.get());
  }

  void addSupplement(GMenu* section, const std::vector<AppMenuItem>& items);

  void activate(const std::string& action) {
    if (!owner->onActivate) return;
    // The copy keeps the function alive if the callback assigns onActivate anew. An exception must
    // not travel on through GLib's C frames, so it ends in the log.
    try {
      auto callback = owner->onActivate;
      callback(action);
    } catch (...) {
      log::caught(log::Domain::ui, "menu action " + action, std::current_exception());
    }
  }

  // Picks the target by focus, in order: an editor that owns its input, a plain entry or text
  // view, then editFocused. With no active window or no focus the command is dropped.
  void edit(const std::string& command) {
    GtkWindow* window = gtk_application_get_active_window(application);
    GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
    if (!focus) return;
    // A rich-text view keeps its own history and may be held modal.
    if (EditorInputOwner* editor = GtkEditorInputFilter::ownerOf(focus)) {
      // An inhibited editor drops every command. Otherwise only undo and redo end in this block;
      // cut, copy, paste and selectAll continue to the checks below.
      if (editor->inputInhibited()) return;
      if (command == "undo" || command == "redo") {
        editor->historyMenu(command == "redo");
        return;
      }
    }
    if (GTK_IS_ENTRY(focus) || GTK_IS_TEXT_VIEW(focus)) {
      // Entries and text views keep no undo history in GTK 3.
      if (command == "cut") g_signal_emit_by_name(focus, "cut-clipboard");
      if (command == "copy") g_signal_emit_by_name(focus, "copy-clipboard");
      if (command == "paste") g_signal_emit_by_name(focus, "paste-clipboard");
      if (command == "selectAll") {
        if (GTK_IS_EDITABLE(focus))
          gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
        else
          g_signal_emit_by_name(focus, "select-all", TRUE);
      }
      // Undo and redo on a plain entry match nothing above and stop here, without reaching
      // editFocused.
      return;
    }
    if (!owner->editFocused) return;
    try {
      auto callback = owner->editFocused;
      callback(focus, command);
    } catch (...) {
      log::caught(log::Domain::ui, "edit command " + command, std::current_exception());
    }
  }
};

namespace {

using MenuState = GtkAppMenu::State;

void onApplicationAction(GSimpleAction* action, GVariant*, gpointer data) {
  // activate() gets a std::string built here, so the name stays valid even if the callback
  // replaces the supplement and its action goes.
  static_cast<MenuState*>(data)->activate(g_action_get_name(G_ACTION(action)));
}

void onEditAction(GSimpleAction* action, GVariant*, gpointer data) {
  auto* state = static_cast<MenuState*>(data);
  auto found = state->editCommands.find(std::string_view(g_action_get_name(G_ACTION(action))));
  if (found != state->editCommands.end()) state->edit(found->second);
}

}  // namespace

// Does not read item.accelerator. Text lines are numbered by the count of supplement names so far,
// shared by both sections, which keeps them unique: a leading text line and action followed by a
// trailing text line give supplement-text-0 and supplement-text-2.
void GtkAppMenu::State::addSupplement(GMenu* section, const std::vector<AppMenuItem>& items) {
  for (const AppMenuItem& item : items) {
    if (item.action.empty()) {
      // GTK draws an item without an action as one that can be chosen: a
      // line of text gets an action of its own that is never enabled.
      const std::string name = "supplement-text-" + std::to_string(supplement.size());
      auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
      g_simple_action_set_enabled(action.get(), FALSE);
      g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
      supplement.push_back(name);
      const std::string detailed = "app." + name;
      g_menu_append(section, item.title.c_str(), detailed.c_str());
      continue;
    }
    auto action =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(item.action.c_str(), nullptr));
    supplementSignals.push_back(
        SignalConnection::connect(action.get(), "activate", G_CALLBACK(onApplicationAction), this));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    supplement.push_back(item.action);
    const std::string detailed = "app." + item.action;
    g_menu_append(section, item.title.c_str(), detailed.c_str());
    actions.emplace(item.action, std::move(action));
  }
}

GtkAppMenu::GtkAppMenu(GtkApplication* application) : state_(std::make_unique<MenuState>()) {
  state_->owner = this;
  state_->application = application;
}

GtkAppMenu::~GtkAppMenu() {
  auto* s = state_.get();
  s->removeSupplement();
  // Before the actions go: removing one may finalise it.
  s->signals.clear();
  for (const std::string& name : s->installed)
    g_action_map_remove_action(G_ACTION_MAP(s->application), name.c_str());
}

// Call once: each call appends all sections again. The order is leading supplement, application
// items, the edit submenu if it has items, trailing supplement.
void GtkAppMenu::install(std::vector<AppMenuItem> applicationItems, std::string editTitle,
                         std::vector<AppMenuItem> editItems) {
  auto* s = state_.get();
  g_menu_append_section(s->menu.get(), nullptr, G_MENU_MODEL(s->leading.get()));
  GObjectPtr<GMenu> section = GObjectPtr<GMenu>::adopt(g_menu_new());
  for (const AppMenuItem& item : applicationItems) {
    auto action =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(item.action.c_str(), nullptr));
    s->signals.push_back(
        SignalConnection::connect(action.get(), "activate", G_CALLBACK(onApplicationAction), s));
    g_action_map_add_action(G_ACTION_MAP(s->application), G_ACTION(action.get()));
    s->installed.push_back(item.action);
    const std::string detailed = "app." + item.action;
    g_menu_append(section.get(), item.title.c_str(), detailed.c_str());
    // The list ends at the first null, so without an accelerator it is empty and the action gets
    // no shortcut.
    const char* accels[] = {item.accelerator ? item.accelerator->c_str() : nullptr, nullptr};
    gtk_application_set_accels_for_action(s->application, detailed.c_str(), accels);
    s->actions.emplace(item.action, std::move(action));
  }
  g_menu_append_section(s->menu.get(), nullptr, G_MENU_MODEL(section.get()));

  GObjectPtr<GMenu> edit = GObjectPtr<GMenu>::adopt(g_menu_new());
  for (const AppMenuItem& item : editItems) {
    // The prefix keeps an edit command apart from an application action of the same name: "copy"
    // is registered as "edit-copy" and listed as "app.edit-copy".
    const std::string name = "edit-" + item.action;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
    s->signals.push_back(
        SignalConnection::connect(action.get(), "activate", G_CALLBACK(onEditAction), s));
    g_action_map_add_action(G_ACTION_MAP(s->application), G_ACTION(action.get()));
    s->installed.push_back(name);
    s->editCommands.emplace(name, item.action);
    const std::string detailed = "app." + name;
    auto entry =
        GObjectPtr<GMenuItem>::adopt(g_menu_item_new(item.title.c_str(), detailed.c_str()));
    // Shown only: the focused view handles these keys itself.
    if (item.accelerator)
      g_menu_item_set_attribute(entry.get(), "accel", "s", item.accelerator->c_str());
    g_menu_append_item(edit.get(), entry.get());
    s->actions.emplace(name, std::move(action));
  }
  if (!editItems.empty()) {
    GObjectPtr<GMenu> editSection = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append_submenu(editSection.get(), editTitle.c_str(), G_MENU_MODEL(edit.get()));
    g_menu_append_section(s->menu.get(), nullptr, G_MENU_MODEL(editSection.get()));
  }
  // Linked even while empty; items that setSupplement() adds later appear through the same model.
  g_menu_append_section(s->menu.get(), nullptr, G_MENU_MODEL(s->trailing.get()));
}

// Replaces both lists whole. The new actions start enabled, so an earlier setEnabled() on a
// supplement name does not carry over.
void GtkAppMenu::setSupplement(std::vector<AppMenuItem> leading,
                               std::vector<AppMenuItem> trailing) {
  auto* s = state_.get();
  s->removeSupplement();
  s->addSupplement(s->leading.get(), leading);
  s->addSupplement(s->trailing.get(), trailing);
}

// Unknown names are ignored, and so are edit actions, which stay enabled and decide by focus when
// activated. Supplement text lines are not in `actions`, so they cannot be enabled here.
void GtkAppMenu::setEnabled(std::string_view action, bool enabled) {
  auto found = state_->actions.find(action);
  if (found == state_->actions.end() || state_->editCommands.count(action)) return;
  GSimpleAction* simple = found->second.get();
  if (static_cast<bool>(g_action_get_enabled(G_ACTION(simple))) == enabled) return;
  g_simple_action_set_enabled(simple, enabled);
}

GtkWidget* GtkAppMenu::makeMenuButton() {
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(button), FALSE);
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(state_->menu.get()));
  gtk_button_set_image(GTK_BUTTON(button),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // A click then leaves the focus on the view in use, which is where edit() looks for its target.
  gtk_widget_set_can_focus(button, FALSE);
  gtk_widget_set_tooltip_text(button, "メニュー");
  atk_object_set_name(gtk_widget_get_accessible(button), "メニュー");
  gtk_widget_set_name(button, "application-menu-button");
  return button;
}

GMenuModel* GtkAppMenu::model() const {
  return G_MENU_MODEL(state_->menu.get());
}

// False for an unknown name. Edit actions are found under their prefixed name, such as
// "edit-copy".
bool GtkAppMenu::enabled(std::string_view action) const {
  auto found = state_->actions.find(action);
  return found != state_->actions.end() && g_action_get_enabled(G_ACTION(found->second.get()));
}

}  // namespace norvale
