/*
 * Keeps one enabled flag per action, shared by application and supplement items, so setEnabled()
 * and activate() treat both alike. Edit items are stored but add no flag of their own.
 */
#include "platform/ui/FakeAppMenu.h"

#include <utility>

namespace norvale {

void FakeAppMenu::install(std::vector<AppMenuItem> applicationItems, std::string title,
                          std::vector<AppMenuItem> edit) {
  ++installCount;
  items = std::move(applicationItems);
  editTitle = std::move(title);
  editItems = std::move(edit);
  enabled_.clear();
  for (const AppMenuItem& item : items) enabled_[item.action] = true;
}

void FakeAppMenu::setEnabled(std::string_view action, bool enabled) {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto found = enabled_.find(action);
  if (found == enabled_.end() || found->second == enabled) return;
  found->second = enabled;
  ++enabledChanges;
}

void FakeAppMenu::setSupplement(std::vector<AppMenuItem> first, std::vector<AppMenuItem> last) {
  // The old flags must go before the lists are overwritten, because the loop reads the actions
  // from them. An action present in both the old and the new supplement comes back enabled, even
  // if it was disabled before.
  for (const std::vector<AppMenuItem>* old : {&leading, &trailing})
    for (const AppMenuItem& item : *old) enabled_.erase(item.action);
  leading = std::move(first);
  trailing = std::move(last);
  for (const std::vector<AppMenuItem>* now : {&leading, &trailing})
    for (const AppMenuItem& item : *now)
      if (!item.action.empty()) enabled_[item.action] = true;
}

bool FakeAppMenu::activate(std::string_view action) {
  if (!enabled(action)) return false;
  if (onActivate) onActivate(action);
  return true;
}

bool FakeAppMenu::enabled(std::string_view action) const {
  auto found = enabled_.find(action);
  return found != enabled_.end() && found->second;
}

}  // namespace norvale
