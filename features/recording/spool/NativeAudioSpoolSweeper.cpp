/*
 * Sweeps retained spools in small batches, driven by tick(), and removes one only after a reply
 * from the service allows it. sweep() refills a backlog from the spool store, takes a batch, and
 * for each candidate checks local state, asks the service, checks again and then removes;
 * sweepKeysWithoutFolder() does the same for keys left alone. Each co_await lets other code run,
 * including close(), so stillWanted() is asked again after each reply. A failure on one candidate
 * drops that candidate and the batch goes on. OwnedSpools connects this flow to the spools on disk
 * and their keys.
 */
#include "features/recording/spool/NativeAudioSpoolSweeper.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/check/Verify.h"
#include "base/json/BridgeValues.h"
#include "features/recording/spool/AudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/SpoolFailures.h"
#include "features/recording/spool/SpoolServiceDate.h"
#include "features/recording/spool/TrustedSpoolClock.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::refuse;

// Missing, not a string and unparsable all give nothing; the caller decides whether that is a
// refusal.
std::optional<double> serviceDate(const nlohmann::json& reply, std::string_view key) {
  const nlohmann::json* value = member(reply, key);
  if (!value || !value->is_string()) return std::nullopt;
  return SpoolServiceDate::parse(value->get_ref<const std::string&>());
}

// A missing or non-string field counts as no match, so a malformed reply reads as a session that
// has not ended.
bool stringIs(const nlohmann::json& reply, std::string_view key,
              std::initializer_list<std::string_view> allowed) {
  const nlohmann::json* value = member(reply, key);
  if (!value || !value->is_string()) return false;
  for (std::string_view text : allowed) {
    if (value->get_ref<const std::string&>() == text) return true;
  }
  return false;
}

// The discovery of one root, made again after any failure: a root that was
// removed and re-created fails the old discovery's identity check for ever.
struct RebuildingDiscovery {
  std::filesystem::path root;
  RetainedSpoolScope scope;
  std::unique_ptr<RetainedSpoolDiscovery> discovery;

  // Builds the discovery on first use and after a reset. If building throws, `discovery` stays
  // empty and the next call tries again.
  RetainedSpoolDiscovery& get() {
    if (!discovery) {
      discovery = std::make_unique<RetainedSpoolDiscovery>(
          root, scope, RetainedSpoolDiscovery::EveryLegacySpool{});
    }
    return *discovery;
  }

  template <typename Call>
  auto guarded(Call call) {
    try {
      return call(get());
    } catch (...) {
      // The failing call still reports its error; only the next call gets a fresh discovery.
      discovery.reset();
      throw;
    }
  }
};

// The spools of one scope under one root, each removal with a key store
// of its own.
class OwnedSpools final : public RetainedSpoolStore {
 public:
  // Makes the discovery now: throws when the root is missing or refused.
  OwnedSpools(std::filesystem::path root, RetainedSpoolScope scope,
              std::function<std::unique_ptr<AudioSpoolKeyStore>()> keyStore,
              std::function<double()> now)
      : root_(std::move(root)),
        scope_(std::move(scope)),
        keyStore_(std::move(keyStore)),
        now_(std::move(now)),
        discovery_{root_, scope_, nullptr} {
    discovery_.get();
  }

  std::vector<RetainedSpoolCandidate> nextPage() override {
    return discovery_.guarded([](RetainedSpoolDiscovery& d) {
      return d.nextPage(NativeAudioSpoolSweeper::pageSize).descriptors;
    });
  }
  bool candidateIsCurrent(const crypto::UUID& sessionID) override {
    return discovery_.guarded(
        [&](RetainedSpoolDiscovery& d) { return d.matchesCurrentScope(sessionID); });
  }
  void purge(const SpoolRetentionAuthorization& authorization) override {
    // Made for this one removal and released when the function returns, so no key store is held
    // between sweeps.
    const std::unique_ptr<AudioSpoolKeyStore> keys = keyStore_();
    // A legacy spool reaches here only after the service, asked with this
    // scope's client, reported its session ended: then it is the user's.
    RetainedAudioSpool::purgeExpired(root_, *keys, scope_, authorization, now_, true);
  }
  bool withoutManifestIsCurrent(const crypto::UUID& sessionID) override {
    return discovery_.guarded(
        [&](RetainedSpoolDiscovery& d) { return d.isWithoutManifest(sessionID); });
  }
  void removeWithoutManifest(const crypto::UUID& sessionID) override {
    const std::unique_ptr<AudioSpoolKeyStore> keys = keyStore_();
    RetainedAudioSpool::removeWithoutManifest(root_, *keys, sessionID);
  }
  std::vector<crypto::UUID> keysWithoutFolder() override {
    const std::unique_ptr<AudioSpoolKeyStore> keys = keyStore_();
    return RetainedAudioSpool::keysWithoutFolder(root_, *keys);
  }
  void removeKeyWithoutFolder(const crypto::UUID& sessionID) override {
    const std::unique_ptr<AudioSpoolKeyStore> keys = keyStore_();
    RetainedAudioSpool::removeKeyWithoutFolder(root_, *keys, sessionID);
  }

 private:
  const std::filesystem::path root_;
  const RetainedSpoolScope scope_;
  const std::function<std::unique_ptr<AudioSpoolKeyStore>()> keyStore_;
  const std::function<double()> now_;
  // Must stay declared after root_ and scope_: the constructor copies both into it, and members
  // are initialised in declaration order.
  RebuildingDiscovery discovery_;
};

}  // namespace

NativeAudioSpoolSweeper::NativeAudioSpoolSweeper(Executor& executor, Inputs inputs)
    : inputs_(std::move(inputs)), scope_(executor) {
  // Tests the member, since the parameter has already been moved from.
  VERIFY(inputs_.spools);
}

NativeAudioSpoolSweeper::~NativeAudioSpoolSweeper() = default;

std::unique_ptr<NativeAudioSpoolSweeper> NativeAudioSpoolSweeper::owned(
    Executor& executor, const std::filesystem::path& root, const RetainedSpoolScope& scope,
    std::function<std::unique_ptr<AudioSpoolKeyStore>()> keyStore,
    std::function<Task<nlohmann::json>(std::string path)> get, std::function<bool()> current,
    std::function<std::set<std::string>()> protectedSessions, std::function<double()> now) {
  // Filled in here because OwnedSpools receives the clock too and has no default of its own.
  if (!now) now = &TrustedSpoolClock::now;
  Inputs inputs;
  inputs.get = std::move(get);
  inputs.current = std::move(current);
  inputs.protectedSessions = std::move(protectedSessions);
  // `now` is copied and not moved, as the sweeper's own inputs need it on the next line.
  inputs.spools = std::make_unique<OwnedSpools>(root, scope, std::move(keyStore), now);
  inputs.now = now;
  return std::make_unique<NativeAudioSpoolSweeper>(executor, std::move(inputs));
}

double NativeAudioSpoolSweeper::now() const {
  return inputs_.now ? inputs_.now() : TrustedSpoolClock::now();
}

void NativeAudioSpoolSweeper::tick() {
  // `current` is not asked again once the sweeper is closed.
  if (!valid_ || !inputs_.current() || sweeping_) return;
  const double reading = now();
  // An unusable reading leaves lastTick_ alone, so the next good reading is measured against the
  // last real start.
  if (!std::isfinite(reading) || reading < 0) return;
  // With a last start at 100, readings of 90 and 159 return here and 160 starts a sweep. A clock
  // that steps back therefore holds sweeping until it is 60 s past the old start.
  if (lastTick_ && (reading < *lastTick_ || reading - *lastTick_ < minimumInterval)) return;
  // Recorded at the start and not at success, so a sweep that fails at once also waits out the
  // full interval.
  lastTick_ = reading;
  // Set before the spawn: a sweep that ended during the spawn would otherwise have its cleared
  // flag set again.
  sweeping_ = true;
  task_ = scope_.spawn(sweep(generation_));
}

// Final, since nothing sets valid_ back to true. A sweep waiting for a reply finds stillWanted()
// false when it resumes and leaves without removing anything.
void NativeAudioSpoolSweeper::close() {
  valid_ = false;
  ++generation_;
  task_.cancel();
  backlog_.clear();
  keyBacklog_.clear();
}

bool NativeAudioSpoolSweeper::stillWanted(std::uint64_t generation,
                                          const CancellationToken& cancellation) const {
  return valid_ && generation_ == generation && inputs_.current() && !cancellation.isCancelled();
}

Task<void> NativeAudioSpoolSweeper::sweep(std::uint64_t generation) {
  const CancellationToken cancellation = co_await currentCancellation();
  // However the sweep ends, an idle sweeper may start the next one.
  struct EndOfSweep {
    NativeAudioSpoolSweeper& sweeper;
    std::uint64_t generation;
    ~EndOfSweep() {
      // close() changes generation_ and clears valid_ together, so the second test is what lets a
      // sweep ended by close() clear the flag.
      if (sweeper.generation_ == generation || !sweeper.valid_) sweeper.sweeping_ = false;
    }
  } end{*this, generation};

  if (!stillWanted(generation, cancellation)) co_return;
  // A new page is listed only when the old one is used up. A full page of 32 lasts four sweeps of
  // 8, so its last batch was listed at least three minutes earlier.
  if (backlog_.empty()) {
    try {
      backlog_ = inputs_.spools->nextPage();
    } catch (...) {
      // A page that cannot be listed ends this pass; no file was touched.
      co_return;
    }
    // OwnedSpools already asks for this many; the cut bounds the backlog for any other
    // RetainedSpoolStore.
    if (backlog_.size() > pageSize) backlog_.erase(backlog_.begin() + pageSize, backlog_.end());
  }
  const std::size_t taken = std::min(batchSize, backlog_.size());
  // A copy, because close() may clear backlog_ while the loop below waits for a reply.
  const std::vector<RetainedSpoolCandidate> batch(backlog_.begin(), backlog_.begin() + taken);
  // Taken off before the work starts, so a candidate that keeps failing cannot block those behind
  // it.
  backlog_.erase(backlog_.begin(), backlog_.begin() + taken);

  for (const RetainedSpoolCandidate& candidate : batch) {
    if (!stillWanted(generation, cancellation)) co_return;
    const std::string id = candidate.sessionID.lowercaseString();
    // A protected session is passed over before any request is made for it.
    if (inputs_.protectedSessions().contains(id)) continue;
    try {
      if (candidate.withoutManifest) {
        // The listing may be minutes old, so the folder is checked again before a request is spent
        // on it.
        if (!inputs_.spools->withoutManifestIsCurrent(candidate.sessionID)) continue;
        if (!stillWanted(generation, cancellation)) co_return;
        auto request = inputs_.get("/v1/capture-sessions/" + id);
        const nlohmann::json reply = co_await std::move(request);
        if (!stillWanted(generation, cancellation)) co_return;
        // A session still active may be another instance's recording being
        // set up; an unknown one may be another user's.
        if (!sessionEnded(reply, candidate.sessionID)) continue;
        if (inputs_.protectedSessions().contains(id)) continue;
        inputs_.spools->removeWithoutManifest(candidate.sessionID);
        continue;
      }
      if (!inputs_.spools->candidateIsCurrent(candidate.sessionID)) continue;
      if (!stillWanted(generation, cancellation)) co_return;
      // Read before the request is made, so the time handed to the authorization cannot be later
      // than the service's answer.
      const double sent = now();
      auto request = inputs_.get("/v1/capture-sessions/" + id);
      const nlohmann::json reply = co_await std::move(request);
      if (!stillWanted(generation, cancellation)) co_return;
      // Throws for a session that is still active or still within its retention; the catch below
      // then drops the candidate with its spool untouched.
      const SpoolRetentionAuthorization authorization =
          expiredAuthorization(reply, candidate.sessionID, sent);
      if (!stillWanted(generation, cancellation)) co_return;
      // A recording may have taken the spool up while the request ran.
      if (inputs_.protectedSessions().contains(id)) continue;
      inputs_.spools->purge(authorization);
    } catch (...) {
      // This candidate is dropped; the discovery offers it again next cycle.
    }
  }
  // Reached only when the whole batch was worked through; a failed listing or a sweep no longer
  // wanted returns earlier.
  co_await sweepKeysWithoutFolder(generation, cancellation);
}

// The token is taken by value, so the coroutine keeps its own copy while suspended.
Task<void> NativeAudioSpoolSweeper::sweepKeysWithoutFolder(std::uint64_t generation,
                                                           CancellationToken cancellation) {
  if (!stillWanted(generation, cancellation)) co_return;
  if (keyBacklog_.empty()) {
    try {
      keyBacklog_ = inputs_.spools->keysWithoutFolder();
    } catch (...) {
      // A store that cannot list now is asked again next pass.
      co_return;
    }
  }
  // Twenty keys go as 8, 8 and 4 over three passes, and the fourth pass lists again.
  const std::size_t taken = std::min(batchSize, keyBacklog_.size());
  const std::vector<crypto::UUID> batch(keyBacklog_.begin(), keyBacklog_.begin() + taken);
  keyBacklog_.erase(keyBacklog_.begin(), keyBacklog_.begin() + taken);
  for (const crypto::UUID& sessionID : batch) {
    if (!stillWanted(generation, cancellation)) co_return;
    const std::string id = sessionID.lowercaseString();
    if (inputs_.protectedSessions().contains(id)) continue;
    try {
      auto request = inputs_.get("/v1/capture-sessions/" + id);
      const nlohmann::json reply = co_await std::move(request);
      if (!stillWanted(generation, cancellation)) co_return;
      // Another user's session, or one still recording elsewhere, keeps its key.
      if (!sessionEnded(reply, sessionID)) continue;
      // Asked a second time because a recording may have claimed the session during the request.
      if (inputs_.protectedSessions().contains(id)) continue;
      inputs_.spools->removeKeyWithoutFolder(sessionID);
    } catch (...) {
      // Asked again when the listing next offers it.
    }
  }
}

bool NativeAudioSpoolSweeper::sessionEnded(const nlohmann::json& reply,
                                           const crypto::UUID& sessionID) {
  // The id must match in lower case exactly. A reply without it, such as an error object, counts
  // as not ended, so the key or folder stays.
  return reply.is_object() && stringIs(reply, "id", {sessionID.lowercaseString()}) &&
         stringIs(reply, "state", {"ENDED", "ENDED_ABNORMAL"});
}

// Stricter than CaptureSessionSpoolAuthorization::make for an ended session: the retention limit
// must already be reached, and both counters must be at least 1.
SpoolRetentionAuthorization NativeAudioSpoolSweeper::expiredAuthorization(
    const nlohmann::json& reply, const crypto::UUID& sessionID, double sent) {
  if (!reply.is_object()) refuse();
  if (!stringIs(reply, "id", {sessionID.lowercaseString()})) refuse();
  if (!stringIs(reply, "state", {"ENDED", "ENDED_ABNORMAL"})) refuse();
  const std::optional<double> serverNow = serviceDate(reply, "server_now");
  const std::optional<double> retentionUntil = serviceDate(reply, "retention_until");
  if (!serverNow || !retentionUntil) refuse();
  // Both times come from the same reply, so the local clock has no say. Equal times pass; a limit
  // one second after "server_now" is refused.
  if (*serverNow < *retentionUntil) refuse();
  const auto generation = integer(member(reply, "capture_generation"), 1, kMaxSafeInteger);
  const auto leaseVersion = integer(member(reply, "lease_version"), 1, kMaxSafeInteger);
  if (!generation || !leaseVersion) refuse();
  // The `true` marks the authorization as final, which fits because only ended states get this
  // far.
  return SpoolRetentionAuthorization(sessionID, *serverNow, *retentionUntil, sent, true,
                                     *generation, *leaseVersion);
}

}  // namespace norvale
