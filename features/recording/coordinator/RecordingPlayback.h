#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/RecordingPlaybackState.h"

namespace norvale {

class AudioFlowAPI;
class AudioPlaybackQueue;
class CancellationToken;
class RecordingPlaybackHost;
class TaskScope;
class TranscriptPlaybackSelection;

// The playback of one meeting's recorded audio in its audio panel: the
// recorded assets the panel lists, a whole asset played from its beginning,
// or the recording played from a final transcript utterance on. One
// playback at a time; a new one, a stop or a halt ends the one before.
//
// - Main thread only. Its tasks run in the owner's scope; every step after
//   a suspension re-checks the epoch, the host's conditions and the
//   playback's own operation token, so a stopped or replaced playback ends
//   without effect.
// - Service replies are untrusted: asset ids are parsed as UUIDs before they
//   reach a path, byte ranges must be exactly the ones asked for.
// - A transcript playback stops as soon as its utterance leaves the shown
//   rows or the host no longer permits playback (stopIfStale, called from
//   every publication).
class RecordingPlayback {
 public:
  struct Environment {
    std::shared_ptr<AudioFlowAPI> api;
    std::string meetingID;
  };

  RecordingPlayback(Environment environment, RecordingPlaybackHost& host, TaskScope& scope);
  RecordingPlayback(const RecordingPlayback&) = delete;
  RecordingPlayback& operator=(const RecordingPlayback&) = delete;

  // The panel state's "transcriptPlayback" slot.
  nlohmann::json projection() const;
  const RecordingPlaybackState& state() const { return state_; }
  // A playback runs or its failure is shown.
  bool shown() const;

  // The check code of any playback error (one of the 17 playback codes).
  static std::string failureCode(const std::exception_ptr& error);
  // The user line of a failed transcript playback at `stage`.
  static std::string seekFailureMessage(const std::exception_ptr& error, const std::string& stage);

  // Reloads the meeting's recorded assets; errors reach the caller and
  // leave the previous rows.
  Task<void> refreshAssets(std::int64_t e);
  // The refresh's asset reload: a stale epoch ends the refresh, any other
  // failure keeps the rows the panel has and is only logged.
  Task<void> refreshAssetsKeepingRows(std::int64_t e);
  // "PLAY": plays one listed, playable asset from its beginning.
  void play(const nlohmann::json& payload, std::int64_t e);
  // "PLAY_TRANSCRIPT": plays the recording from a final utterance on.
  void playTranscript(const nlohmann::json& payload, std::int64_t e);

  // Ends whatever plays and returns to idle, then publishes.
  void stop();
  // The same without publishing.
  void halt();
  // Stops a transcript playback that may no longer run; true when it did
  // (and so published).
  bool stopIfStale();

 private:
  bool rowMatches(const TranscriptPlaybackSelection& selection) const;
  // Shows a transcript playback of `selection` that failed at `stage`, in
  // place of whatever played.
  void showSeekFailure(std::exception_ptr error, const TranscriptPlaybackSelection& selection,
                       const std::string& stage);
  void recordSeekFailure(std::exception_ptr error, std::int64_t e, crypto::UUID operation,
                         const TranscriptPlaybackSelection& selection, const std::string& stage);
  void seekFence(std::int64_t e, const crypto::UUID& operation,
                 const TranscriptPlaybackSelection& selection,
                 std::optional<std::uint64_t> deadline,
                 const CancellationToken& cancellation) const;
  void assetFence(std::int64_t e, const crypto::UUID& operation, const std::string& asset,
                  const CancellationToken& cancellation) const;
  void assetFailed(std::exception_ptr error, std::int64_t e, crypto::UUID operation,
                   const std::string& asset, const std::string& stage);
  Task<void> assetPlayback(std::int64_t e, crypto::UUID operation, std::string asset);
  Task<void> seekPlayback(std::int64_t e, crypto::UUID operation,
                          TranscriptPlaybackSelection selection);
  Task<void> waitPoll();

  const std::shared_ptr<AudioFlowAPI> api_;
  const std::string meetingID_;
  RecordingPlaybackHost& host_;
  TaskScope& scope_;
  RecordingPlaybackState state_;
};

}  // namespace norvale
