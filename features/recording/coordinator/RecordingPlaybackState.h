#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/PlaybackMode.h"
#include "features/recording/coordinator/PlaybackPhase.h"
#include "features/session/playback/TranscriptPlaybackSelection.h"
#include "platform/audio/AudioPlaybackQueue.h"

namespace norvale {

// What a recording's playback holds: one playback at a time, of a whole
// recorded asset or from a transcript utterance,
// and the asset rows the panel lists. Main thread; only RecordingPlayback
// writes it.
struct RecordingPlaybackState {
  std::unique_ptr<AudioPlaybackQueue> player;
  std::optional<TaskHandle> playTask;
  // The asset that plays in the asset mode (the panel's "playingAssetId").
  std::optional<std::string> playingID;
  // A new token for every start; every step of a playback task compares it.
  std::optional<crypto::UUID> operation;
  std::optional<TranscriptPlaybackSelection> selection;
  // The asset whose bytes the running operation reads.
  std::optional<std::string> assetID;
  PlaybackPhase phase = PlaybackPhase::idle;
  std::optional<PlaybackMode> mode;
  std::optional<std::string> code;
  std::string message;

  // The panel's asset rows {"id","label","expiresAt","canPlay"}, at most 1000.
  std::vector<nlohmann::json> assets;
  // The capture sessions the last asset list named for this meeting.
  std::set<std::string> recognizedLegacySessions;
};

}  // namespace norvale
