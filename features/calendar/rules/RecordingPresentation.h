#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/calendar/rules/RecordingPreferences.h"
#include "features/calendar/rules/RecordingPresentationHost.h"

namespace norvale {

class Executor;
class RecordingEffectToken;

// What a running recording shows outside the window and does once at its
// start: the menu-bar indicator's title, moving the main window aside and
// pausing music players, from the recording's visible state and the three
// preferences. The start effects run once per pass from an idle state to
// "RECORDING"; pausing or a network wait neither repeats nor resets them.
//
// Main thread only. The media pause runs elsewhere under a token that any
// update not wanting it revokes at once. `host` outlives it.
class RecordingPresentation {
 public:
  static constexpr const char* pauseFailedMessage =
      "音楽の一時停止を確認できませんでした。音楽プレーヤーまたはSpotifyを手動で一時停止してくださ"
      "い。";

  RecordingPresentation(Executor& executor, RecordingPresentationHost& host);
  ~RecordingPresentation();
  RecordingPresentation(const RecordingPresentation&) = delete;
  RecordingPresentation& operator=(const RecordingPresentation&) = delete;

  void update(const std::string& state, const RecordingPreferences& preferences);
  void close();
  const std::string& message() const { return message_; }

 private:
  void revoke();
  Task<void> pauseMedia(std::uint64_t generation, std::shared_ptr<RecordingEffectToken> token);

  RecordingPresentationHost& host_;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  TaskHandle task_;
  std::shared_ptr<RecordingEffectToken> token_;
  RecordingPreferences preferences_;
  std::string message_;
  TaskScope scope_;
};

}  // namespace norvale
