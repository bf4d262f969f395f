#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class BinaryStore;
class ServiceDouble;
class SessionAccounts;
class TranscriptStore;

// The double's recorded audio for playback: each meeting's listed assets
// and the asset its transcript plays from, a generated 1 kHz tone (16-bit
// mono, 24 kHz, canonical 44-byte WAV header) kept in the binary store, and
// the playback-target tokens it handed out. Thread-safe: handlers use it on
// the serving thread, tests on their own.
class PlaybackStore {
 public:
  struct Asset {
    std::string id;
    std::string sessionID;
    std::string source = "MIC";
    std::string status = "AVAILABLE";
    std::string retentionUntil = "2099-12-31T00:00:00.000000Z";
  };

  PlaybackStore(std::shared_ptr<BinaryStore> binaries,
                std::shared_ptr<TranscriptStore> transcripts);

  // Replaces the meeting's asset list and its top-level "can_play". Without
  // this a meeting lists its tone asset alone, playable.
  void setAssets(const std::string& meetingID, std::vector<Asset> assets, bool canPlay = true);
  // The tone asset of the meeting, made on first use with `toneSamples`.
  std::string toneAsset(const std::string& meetingID);
  // Samples of tone assets made from now on (240000, ten seconds, unless set).
  void setToneSamples(std::int64_t samples);
  // The "remaining_ms" of targets handed out from now on (600000 unless set).
  void setRemainingMS(std::int64_t remainingMS);
  // The next `count` playback-target reads are refused with this status and
  // code.
  void refuseTargets(int status, const std::string& code, int count = 1);
  // Whether `token` was handed out for `assetID`.
  bool grants(const std::string& assetID, const std::string& token) const;

  // A WAV file of `samples` of a 1 kHz sine at half scale.
  static std::string toneWAV(std::int64_t samples);

  // For the route handlers.
  struct Refusal {
    int status;
    std::string code;
  };
  std::optional<Refusal> takeTargetRefusal();
  std::optional<std::vector<Asset>> listedAssets(const std::string& meetingID, bool* canPlay) const;
  std::int64_t remainingMS() const;
  std::int64_t toneSamples(const std::string& assetID) const;
  std::string issueToken(const std::string& assetID);
  const std::shared_ptr<TranscriptStore>& transcripts() const { return transcripts_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<BinaryStore> binaries_;
  std::shared_ptr<TranscriptStore> transcripts_;
  std::map<std::string, std::pair<std::vector<Asset>, bool>> lists_;
  std::map<std::string, std::string> tones_;         // meeting -> asset
  std::map<std::string, std::int64_t> toneLengths_;  // asset -> samples
  std::map<std::string, std::string> tokens_;        // token -> asset
  std::int64_t nextToneSamples_ = 240000;
  std::int64_t remainingMS_ = 600000;
  std::uint64_t serial_ = 0;
  int refusalsLeft_ = 0;
  Refusal refusal_{0, ""};
};

// Installs, each answering only a live bearer of `accounts` (401
// "UNAUTHENTICATED" otherwise):
//   GET /v1/meetings/{mid}/audio-assets
//       -> {"meeting_id","can_play","assets":[{"id","session_id","source",
//           "retention_until","status"}]}
//   GET /v1/meetings/{mid}/transcript/{uid}/playback-target
//       ?part_id=&part_revision=&transcript_revision=
//       -> the 17-key target into the meeting's tone asset, at the
//          utterance's start (24 samples a millisecond, kept below the end).
//       An unknown utterance gives 404 "NOT_FOUND"; another part or part
//       revision, or another transcript revision, 409
//       "TRANSCRIPT_PLAYBACK_STALE"; a row not final 409
//       "TRANSCRIPT_PLAYBACK_NOT_FINAL"; a source other than MIC or SYSTEM
//       409 "TRANSCRIPT_PLAYBACK_SOURCE_UNSUPPORTED".
// The tone is served by the binary store's GET /v1/audio/{id}; a range
// read that carries "X-Transcript-Playback-Target" is answered only for a
// token handed out for that asset (403 "AUDIO_FORBIDDEN" otherwise).
std::shared_ptr<PlaybackStore> installPlaybackRoutes(ServiceDouble& service,
                                                     std::shared_ptr<SessionAccounts> accounts,
                                                     std::shared_ptr<BinaryStore> binaries,
                                                     std::shared_ptr<TranscriptStore> transcripts);

}  // namespace norvale::servicedouble
