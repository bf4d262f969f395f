#pragma once

#include <optional>

#include "app/lifecycle/QuitTrap.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class AppDelegate;

// The quit trap of the settings screen: a quit while one of its sections
// still loads or saves waits for that, and the notice says so; with nothing
// under way the screen's exit guard asks about unsaved edits as before. The
// sections are those whose work the page reports as busy. Main thread only;
// holds the delegate weakly and asks nothing itself.
class SettingsQuitTrap final : public QuitTrap {
 public:
  explicit SettingsQuitTrap(WeakPtr<AppDelegate> delegate);

  std::optional<QuitQuestion> quitQuestion() override;

 private:
  const WeakPtr<AppDelegate> delegate_;
};

}  // namespace norvale
