#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace norvale {

class APIClient;

// One owner's sweeper of expired retained audio.
class AudioSweeper {
 public:
  virtual ~AudioSweeper() = default;

  // One pass.
  virtual void tick() = 0;
  virtual void close() = 0;
};

// Makes the sweeper of a session's retained audio. Main thread only.
class AudioSpoolFactory {
 public:
  virtual ~AudioSpoolFactory() = default;

  // None when it cannot be made (tried again on the next sweep).
  // `current` tells whether the session it was made for is still the
  // application's; `protectedSessions` names the capture sessions it must
  // keep.
  virtual std::unique_ptr<AudioSweeper> owned(
      std::shared_ptr<APIClient> api, std::function<bool()> current,
      std::function<std::set<std::string>()> protectedSessions) = 0;
};

}  // namespace norvale
