#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

class AppDelegate;

// Puts the whole shell state together and hands it to the shell host, after
// bringing the derived values and side panes up to date; refreshes the shell
// context (its epoch), the control cursor mirrors and the notice clearances
// on the way. Runs ten times a second and after nearly every change, so it
// only reads stored values and leaves the comparison with the last state
// sent to the host.
//
// Main thread only; never throws; may be re-entered by a renderer failure
// reported from inside the host's publish.
class ShellPublisher {
 public:
  explicit ShellPublisher(AppDelegate& delegate) : delegate_(delegate) {}

  void publish(bool audioOwnedTransition);
  void refreshContext();
  void synchronizeCursors();
  void updateClearance();
  // The shell's two login flags from the current state.
  nlohmann::json loginAvailability() const;

 private:
  AppDelegate& delegate_;
};

}  // namespace norvale
