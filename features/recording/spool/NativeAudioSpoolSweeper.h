#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/spool/RetainedSpoolDiscovery.h"
#include "features/recording/spool/RetainedSpoolStore.h"
#include "features/recording/spool/SpoolRetentionAuthorization.h"

namespace norvale {

class AudioSpoolKeyStore;
class Executor;

// Removes retained audio once the service no longer needs it. At most once a
// minute a sweep takes up to 8 spools of the scope, asks the service about
// each capture session and purges a spool (key first, then files) only when
// the service reports the session ended and its own clock at or past the
// session's retention limit. Sessions a recording holds open are never
// touched, checked before the request and again before the purge. A session
// folder a crash left without a manifest holds no audio: it goes, with its
// key, as soon as the service reports the session ended; so does a key whose
// folder is gone. After
// close(), or once `current` answers false, nothing more is asked or purged.
// Main thread only.
class NativeAudioSpoolSweeper {
 public:
  static constexpr double minimumInterval = 60;
  static constexpr std::size_t pageSize = 32;
  static constexpr std::size_t batchSize = 8;

  struct Inputs {
    // GET of a path; reports transport failures to the client itself.
    std::function<Task<nlohmann::json>(std::string path)> get;
    std::function<bool()> current;
    // Lower-case session ids.
    std::function<std::set<std::string>()> protectedSessions;
    // What is swept; never null. Each removal runs only once the service
    // reported the session ended.
    std::unique_ptr<RetainedSpoolStore> spools;
    std::function<double()> now;  // empty: TrustedSpoolClock::now
  };

  NativeAudioSpoolSweeper(Executor& executor, Inputs inputs);
  ~NativeAudioSpoolSweeper();
  NativeAudioSpoolSweeper(const NativeAudioSpoolSweeper&) = delete;
  NativeAudioSpoolSweeper& operator=(const NativeAudioSpoolSweeper&) = delete;

  // A sweeper over the spools of `scope` under `root`. The discovery is made
  // now (throws when the root is missing or refused) and made again after it
  // fails, so a root removed and re-created does not stop sweeping for good.
  // Spools written before binding existed are swept too, once the service
  // confirms their session. Each purge uses a key store from `keyStore`. `now` (empty:
  // TrustedSpoolClock::now) is a test's virtual clock.
  static std::unique_ptr<NativeAudioSpoolSweeper> owned(
      Executor& executor, const std::filesystem::path& root, const RetainedSpoolScope& scope,
      std::function<std::unique_ptr<AudioSpoolKeyStore>()> keyStore,
      std::function<Task<nlohmann::json>(std::string path)> get, std::function<bool()> current,
      std::function<std::set<std::string>()> protectedSessions, std::function<double()> now = {});

  // Starts a sweep when none runs and the last one started 60 s ago or more.
  void tick();
  void close();

  bool isSweeping() const { return sweeping_; }
  std::size_t backlogSize() const { return backlog_.size(); }

  // The final authorization a capture-session reply gives for purging
  // `sessionID`'s spool; AudioCaptureFailure(invalidState) when the reply
  // does not allow it.
  static SpoolRetentionAuthorization expiredAuthorization(const nlohmann::json& reply,
                                                          const crypto::UUID& sessionID,
                                                          double sent);
  // The reply reports `sessionID`'s session ended (or ended abnormally).
  static bool sessionEnded(const nlohmann::json& reply, const crypto::UUID& sessionID);

 private:
  Task<void> sweep(std::uint64_t generation);
  Task<void> sweepKeysWithoutFolder(std::uint64_t generation, CancellationToken cancellation);
  bool stillWanted(std::uint64_t generation, const CancellationToken& cancellation) const;
  double now() const;

  Inputs inputs_;
  std::vector<RetainedSpoolCandidate> backlog_;
  std::vector<crypto::UUID> keyBacklog_;
  bool sweeping_ = false;
  TaskHandle task_;
  std::uint64_t generation_ = 0;
  bool valid_ = true;
  std::optional<double> lastTick_;
  TaskScope scope_;  // last: destroyed first, with every sweep it holds
};

}  // namespace norvale
