#pragma once

#include <memory>
#include <optional>

#include "base/lifecycle/QuitTrap.h"

namespace norvale {

class SettingsEnvironment;

// The quit trap of the settings screen: a quit while one of its sections
// still loads or saves waits for that, and the notice says so; with nothing
// under way the screen's exit guard asks about unsaved edits as before. The
// sections are those whose work the page reports as busy. Main thread only;
// owns its environment and asks nothing itself.
class SettingsQuitTrap final : public QuitTrap {
 public:
  explicit SettingsQuitTrap(std::unique_ptr<SettingsEnvironment> environment);
  ~SettingsQuitTrap() override;

  std::optional<QuitQuestion> quitQuestion() override;

 private:
  const std::unique_ptr<SettingsEnvironment> environment_;
};

}  // namespace norvale
