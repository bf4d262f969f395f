#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// One menu item: the action name it is activated and enabled by, its title,
// and its accelerator in GTK's notation ("<Primary>q"), if any. An item with
// no action is a line of text, never enabled.
struct AppMenuItem {
  std::string action;
  std::string title;
  std::optional<std::string> accelerator;
  bool operator==(const AppMenuItem&) const = default;
};

// The application's menu: the application items in order, and an edit menu
// whose items are sent to the focused view (their accelerators are shown,
// the focused view keeps handling the keys itself). Activating an
// application item (click or accelerator, whichever window has the focus)
// calls `onActivate` with its action name, from the main loop.
//
// Main thread only. install() is called once.
class AppMenu {
 public:
  virtual ~AppMenu() = default;

  virtual void install(std::vector<AppMenuItem> applicationItems, std::string editTitle,
                       std::vector<AppMenuItem> editItems) = 0;
  // Cheap; does nothing when the state is unchanged or the action unknown.
  virtual void setEnabled(std::string_view action, bool enabled) = 0;
  // Items the menu carries only for a while: `leading` above the application
  // items, `trailing` below the edit menu. Each call replaces the last one's
  // items (none: they go); their actions are activated and enabled like the
  // application items' (a new one starts enabled), and take no accelerator.
  virtual void setSupplement(std::vector<AppMenuItem> leading,
                             std::vector<AppMenuItem> trailing) = 0;

  std::function<void(std::string_view action)> onActivate;
};

}  // namespace norvale
