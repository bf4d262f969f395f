#pragma once

#include <mutex>

namespace norvale {

// Licenses one start-of-recording media pause. The presentation revokes it
// on the main thread while the media-pause queue reads it; once revoked it
// stays revoked. Thread-safe.
class RecordingEffectToken {
 public:
  bool live() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  void revoke() {
    std::lock_guard lock(mutex_);
    live_ = false;
  }

 private:
  mutable std::mutex mutex_;
  bool live_ = true;
};

}  // namespace norvale
