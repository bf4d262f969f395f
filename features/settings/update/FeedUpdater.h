#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/settings/update/FeedUpdaterHost.h"
#include "features/settings/update/UpdateCheckReport.h"
#include "features/settings/update/Updater.h"

namespace norvale {

class Executor;
class UpdaterDelegate;

// The updater of this platform. A check first looks whether the package
// manager installed another build than the running one (then it offers to
// relaunch, the delegate may postpone that, and nothing is fetched); else it
// GETs the feed and its detached signature ("<feed>.sig": the 64-byte
// Ed25519 signature of the feed's exact bytes, in Base64) over https, at
// most UpdateFeedDocument::kMaxBytes each, no redirect followed, checks the
// signature with the public key the build ships before reading a byte of
// the feed, reads the feed strictly, and takes the newest item above the
// running build to the delegate. What it found is reported; nothing is ever
// downloaded or installed: the user updates through the package manager.
//
// Main thread only. The feed and signature are untrusted until the
// signature holds. The host is called on the main thread from inside a
// check and must not destroy the updater; destroying it cancels a running
// check.
class FeedUpdater final : public Updater {
 public:
  struct Settings {
    std::string feedURL;    // https
    std::string publicKey;  // 32 raw bytes
    std::uint64_t runningVersion = 0;
    bool automaticChecks = false;

    // From the installation's information entries: "NorvaleUpdateFeedURL"
    // (an https URL without query or fragment), "NorvaleUpdatePublicKey"
    // (Base64 of the 32-byte key), "CFBundleVersion" (decimal digits) and
    // "NorvaleUpdateAutomaticChecks" (true or false; absent: false). None
    // when any of the first three is missing or malformed.
    static std::optional<Settings> from(const nlohmann::json& bundleInfo);
  };

  FeedUpdater(Executor& executor, Settings settings, UpdaterDelegate& delegate,
              std::shared_ptr<FeedUpdaterHost> host);
  ~FeedUpdater() override;
  FeedUpdater(const FeedUpdater&) = delete;
  FeedUpdater& operator=(const FeedUpdater&) = delete;

  void start() override;
  bool canCheckForUpdates() const override;
  void checkForUpdates() override;
  void checkForUpdatesInBackground() override;
  bool automaticallyChecksForUpdates() const override { return settings_.automaticChecks; }
  bool sessionInProgress() const override { return inProgress_; }

 private:
  void begin(bool userInitiated);
  Task<void> check(bool userInitiated);
  Task<std::optional<UpdateCheckReport::Outcome>> fetchVerified(std::string& feed);
  bool offerRelaunch();

  Settings settings_;
  UpdaterDelegate& delegate_;
  // Shared with a relaunch the delegate postponed.
  const std::shared_ptr<FeedUpdaterHost> host_;
  bool started_ = false;
  bool inProgress_ = false;
  // Last: destroying it cancels a running check.
  TaskScope scope_;
};

}  // namespace norvale
