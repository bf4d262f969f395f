#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/ui/AppMenu.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GMenuModel GMenuModel;

namespace norvale {

// The application menu on GTK: one GMenu (the supplement's leading items,
// the application items in order, the edit menu as a submenu, then the
// supplement's trailing items, each a section) over actions of the GtkApplication
// ("app.<action>" for the application items, "app.edit-<command>" for the
// edit items). The application items' accelerators are the application's
// own, so they work in every window added to the application, whichever
// view has the focus; the edit items only show theirs, so the focused view
// keeps handling those keys itself. GNOME shows neither an application menu
// nor a menu bar: makeMenuButton() gives the button that opens this menu
// from a window's title band.
//
// An edit item acts on the focus widget of the application's active window:
// entries and text views directly, any other view through `editFocused`
// (the composition root passes web views on there).
//
// Main thread only; `onActivate` and `editFocused` run from the main loop
// and may re-enter the menu; exceptions they throw are caught and logged.
class GtkAppMenu final : public AppMenu {
 public:
  explicit GtkAppMenu(GtkApplication* application);
  ~GtkAppMenu() override;
  GtkAppMenu(const GtkAppMenu&) = delete;
  GtkAppMenu& operator=(const GtkAppMenu&) = delete;

  void install(std::vector<AppMenuItem> applicationItems, std::string editTitle,
               std::vector<AppMenuItem> editItems) override;
  void setEnabled(std::string_view action, bool enabled) override;
  void setSupplement(std::vector<AppMenuItem> leading, std::vector<AppMenuItem> trailing) override;

  // A new menu button ("open-menu-symbolic", named "メニュー") that pops the
  // menu up, floating until placed. Its window must be one of the
  // application's.
  GtkWidget* makeMenuButton();
  GMenuModel* model() const;
  bool enabled(std::string_view action) const;

  // Performs an edit command on a focused view this menu does not know;
  // answers whether it was taken.
  std::function<bool(GtkWidget* focus, std::string_view command)> editFocused;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
