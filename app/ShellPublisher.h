#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "features/recording/flows/CapturePredicates.h"

namespace norvale {

class AppDelegate;

// Puts the whole shell state together and hands it to the shell host, after
// bringing the derived values and side panes up to date; refreshes the shell
// context (its epoch), the control cursor mirrors and the notice clearances
// on the way. Runs ten times a second and after nearly every change, so it
// only reads stored values and leaves the comparison with the last state
// sent to the host. Slots that are dear to build and seldom change are
// kept with the inputs they were built from and rebuilt only when one of
// those differs.
//
// Main thread only; never throws; may be re-entered by a renderer failure
// reported from inside the host's publish.
class ShellPublisher {
 public:
  explicit ShellPublisher(AppDelegate& delegate);
  ~ShellPublisher();
  ShellPublisher(const ShellPublisher&) = delete;
  ShellPublisher& operator=(const ShellPublisher&) = delete;

  void publish(bool audioOwnedTransition);
  void refreshContext();
  void synchronizeCursors();
  void updateClearance();
  // The same with the recording flow's facts already read for this
  // publication.
  void updateClearance(const std::optional<AudioFlowFacts>& flow);
  // The shell's two login flags from the current state.
  nlohmann::json loginAvailability() const;

 private:
  struct Kept;

  AppDelegate& delegate_;
  std::unique_ptr<Kept> kept_;
};

}  // namespace norvale
