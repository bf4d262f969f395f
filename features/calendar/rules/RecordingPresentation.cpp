/*
 * Maps each recording state to an indicator title and starts the one-off effects when RECORDING
 * follows an idle state. update() keeps the preferences, revokes a media pause that is no longer
 * wanted and may spawn pauseMedia(), which reports a failure through the host. A pending pause is
 * held to two guards: the generation, raised by idle states and by close(), and its own token.
 */
#include "features/calendar/rules/RecordingPresentation.h"

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/calendar/rules/RecordingEffectToken.h"

namespace norvale {

namespace {

std::optional<std::string> indicatorTitle(const std::string& state) {
  if (state == "RECORDING") return "収録中";
  if (state == "PAUSED") return "収録一時停止";
  if (state == "NETWORK_WAIT") return "収録・接続待ち";
  return std::nullopt;
}

bool idleState(const std::string& state) {
  return oneOf(state, {"IDLE", "REQUESTING_PERMISSION", "ENDED", "COMPLETED", "ERROR"});
}

}  // namespace

RecordingPresentation::RecordingPresentation(Executor& executor, RecordingPresentationHost& host)
    : host_(host), scope_(executor) {}

RecordingPresentation::~RecordingPresentation() {
  revoke();
}

void RecordingPresentation::revoke() {
  if (token_) token_->revoke();
}

void RecordingPresentation::update(const std::string& state,
                                   const RecordingPreferences& preferences) {
  preferences_ = preferences;
  if (!(state == "RECORDING" && preferences.pauseMedia)) revoke();
  host_.presentIndicator(preferences.indicator ? indicatorTitle(state) : std::nullopt);
  if (idleState(state)) {
    started_ = false;
    ++generation_;
    task_.cancel();
    task_ = TaskHandle();
  }
  // A state that is neither idle nor RECORDING, such as PAUSED, leaves started_ set, so resuming
  // repeats nothing.
  if (state != "RECORDING" || started_) return;
  started_ = true;
  message_.clear();
  if (preferences.reposition) host_.moveWindowAside();
  if (preferences.pauseMedia) {
    token_ = std::make_shared<RecordingEffectToken>();
    task_ = scope_.spawn(pauseMedia(generation_, token_));
  }
}

Task<void> RecordingPresentation::pauseMedia(std::uint64_t generation,
                                             std::shared_ptr<RecordingEffectToken> token) {
  if (generation != generation_ || !preferences_.pauseMedia) co_return;
  const bool ok = co_await host_.pauseMedia(token);
  // Switching the preference off revokes the token without raising the generation, so both are
  // checked before a failure is shown.
  if (generation != generation_ || !token->live()) co_return;
  task_ = TaskHandle();
  if (!ok) {
    message_ = pauseFailedMessage;
    host_.presentationChanged();
  }
}

void RecordingPresentation::close() {
  ++generation_;
  revoke();
  task_.cancel();
  task_ = TaskHandle();
  started_ = false;
  host_.presentIndicator(std::nullopt);
}

}  // namespace norvale
