#pragma once

#include <map>
#include <string>

#include "platform/ui/AppMenu.h"

namespace norvale {

// Keeps what was installed and the enabled state of each application item;
// activate() does what a click does on an enabled item, supplement items
// included.
class FakeAppMenu final : public AppMenu {
 public:
  void install(std::vector<AppMenuItem> applicationItems, std::string editTitle,
               std::vector<AppMenuItem> editItems) override;
  void setEnabled(std::string_view action, bool enabled) override;
  void setSupplement(std::vector<AppMenuItem> leading, std::vector<AppMenuItem> trailing) override;

  // False for an unknown or disabled item; otherwise calls onActivate.
  bool activate(std::string_view action);
  // Unknown items read as disabled.
  bool enabled(std::string_view action) const;

  std::vector<AppMenuItem> items;
  std::string editTitle;
  std::vector<AppMenuItem> editItems;
  std::vector<AppMenuItem> leading;
  std::vector<AppMenuItem> trailing;
  int installCount = 0;
  int enabledChanges = 0;  // setEnabled calls that changed something

 private:
  std::map<std::string, bool, std::less<>> enabled_;
};

}  // namespace norvale
