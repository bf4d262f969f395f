#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/calendar/rules/RecordingPreferences.h"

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
// update not wanting it revokes at once.
class RecordingPresentation {
 public:
  struct Effects {
    // Shows a title in the menu-bar indicator, or removes it (none).
    std::function<void(const std::optional<std::string>&)> indicator;
    std::function<void()> move;
    // True when nothing failed.
    std::function<Task<bool>(std::shared_ptr<RecordingEffectToken>)> pause;
  };

  static constexpr const char* pauseFailedMessage =
      "音楽の一時停止を確認できませんでした。音楽プレーヤーまたはSpotifyを手動で一時停止してくださ"
      "い。";

  RecordingPresentation(Executor& executor, Effects effects);
  ~RecordingPresentation();
  RecordingPresentation(const RecordingPresentation&) = delete;
  RecordingPresentation& operator=(const RecordingPresentation&) = delete;

  std::function<void()> onChange;

  void update(const std::string& state, const RecordingPreferences& preferences);
  void close();
  const std::string& message() const { return message_; }

 private:
  void revoke();
  Task<void> pauseMedia(std::uint64_t generation, std::shared_ptr<RecordingEffectToken> token);

  Effects effects_;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  TaskHandle task_;
  std::shared_ptr<RecordingEffectToken> token_;
  RecordingPreferences preferences_;
  std::string message_;
  TaskScope scope_;
};

}  // namespace norvale
