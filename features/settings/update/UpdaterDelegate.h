#pragma once

#include <functional>

#include "features/settings/rules/UpdateItem.h"

namespace norvale {

// What the updater asks of the application about a found update and about
// relaunching into an installed one. Main thread; called from inside the
// updater's check, so it must not destroy the updater.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;

  // Whether the updater may go on with `item` (announce it); false refuses it.
  virtual bool shouldProceedWithUpdate(const UpdateItem& item) = 0;
  // True keeps `relaunch` for later (the delegate then calls it once, or
  // drops it); false lets the updater relaunch now.
  virtual bool shouldPostponeRelaunch(std::function<void()> relaunch) = 0;
};

}  // namespace norvale
