#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class RecordingEffectToken;

// What a recording's presentation asks of the desktop it runs on: the
// menu-bar indicator, the main window moved aside, the music players
// paused, and who hears that its message changed. It outlives the
// presentation (its owner holds both). Main thread only.
class RecordingPresentationHost {
 public:
  virtual ~RecordingPresentationHost() = default;

  // Shows a title in the menu-bar indicator, or removes it (none).
  virtual void presentIndicator(const std::optional<std::string>& title) = 0;
  virtual void moveWindowAside() = 0;
  // Pauses the players while `token` holds; true when nothing failed.
  virtual Task<bool> pauseMedia(std::shared_ptr<RecordingEffectToken> token) = 0;
  virtual void presentationChanged() = 0;
};

}  // namespace norvale
