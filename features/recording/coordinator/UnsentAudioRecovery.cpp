/*
 * Finds spools that still hold unsent audio, offers them as a list and uploads one when asked.
 * refresh compares local spools with the service's session records and fills the list and its
 * descriptors in the shared retention state. command spawns recover, which accepts an id only if
 * refresh put it there, announces chunks in batches, uploads the accepted ones, acknowledges their
 * receipts and then calls refresh again. A session that is still active makes refresh schedule
 * recheck, which comes back to refresh later. The epoch passed along ties these tasks to the panel
 * state they began with.
 */
#include "features/recording/coordinator/UnsentAudioRecovery.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/async/TaskScope.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/RecoveryAcceptance.h"
#include "features/recording/coordinator/UnsentAudioRecoveryHost.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/spool/CaptureSessionSpoolAuthorization.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "features/recording/spool/SpoolServiceDate.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// Bounds the spools one refresh looks at, while maximumListed bounds the entries it keeps; skipped
// spools count only against the first.
constexpr std::size_t maximumDescriptors = 1000;
constexpr std::size_t maximumListed = 20;
constexpr std::size_t chunksPerRequest = 128;
// How long after a lease's end the service is asked again: its clock and
// ours differ by the request's way there.
constexpr double leaseRecheckMargin = 2;
using recording_flow::maximumReceiptBytes;
constexpr const char* recoveryLabel = "未送信の保存音声を復旧（文字起こしは再実行しません）";
constexpr const char* recoveredStatus = "保存音声を復旧しました。文字起こしは再実行していません。";

std::string partialStatus(std::size_t unreadable) {
  return "保存音声を一部復旧しました。読み取れない音声ファイル" + std::to_string(unreadable) +
         "件は送信できませんでした。文字起こしは再実行していません。";
}

// Gives nothing for a non-object, an absent key or a non-string value. The contains test has to
// come first, because operator[] on a const json requires the key to exist.
std::optional<double> dateOf(const json& record, const char* key) {
  if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return std::nullopt;
  return SpoolServiceDate::parse(record[key].get_ref<const std::string&>());
}

// What the recovery request announces of one chunk.
json announcement(const RetainedChunkMetadata& chunk) {
  // Widened to 64 bits and multiplied before dividing, so only the last fraction is lost: 2,400
  // samples give 100,000,000 ns, one sample gives 41,666 ns.
  const std::uint64_t duration =
      static_cast<std::uint64_t>(chunk.sampleCount) * 1'000'000'000ull / 24'000ull;
  // Tested by subtraction, since the unsigned sum below would wrap silently and announce an end
  // before the start.
  if (chunk.monoStartNS > UINT64_MAX - duration) throw AudioCaptureFailure(Kind::invalidPCM);
  // The 64-bit positions and times travel as decimal strings, so a reader that keeps JSON numbers
  // as doubles does not round them above 2^53.
  return {{"seq", chunk.sequence},
          {"sha256", chunk.sha256},
          {"source", chunk.source == AudioSource::microphone ? "MIC" : "SYSTEM"},
          {"segment_id", chunk.segmentID.lowercaseString()},
          {"source_first_sample", std::to_string(chunk.sourceFirstSample)},
          {"sample_count", chunk.sampleCount},
          {"sample_rate", 24000},
          {"mono_start_ns", std::to_string(chunk.monoStartNS)},
          {"mono_end_ns", std::to_string(chunk.monoStartNS + duration)}};
}

}  // namespace

// The state, host and scope are kept by reference and must outlive this object; the environment's
// parts are moved in.
UnsentAudioRecovery::UnsentAudioRecovery(Environment environment,
                                         NativeAudioFlowCoordinatorRetentionState& state,
                                         UnsentAudioRecoveryHost& host, TaskScope& scope)
    : api_(std::move(environment.api)),
      meetingID_(std::move(environment.meetingID)),
      spoolRoot_(std::move(environment.spoolRoot)),
      spoolKeys_(std::move(environment.spoolKeys)),
      spoolNow_(std::move(environment.spoolNow)),
      state_(state),
      host_(host),
      scope_(scope) {}

Task<void> UnsentAudioRecovery::refresh(std::int64_t e) {
  const CancellationToken cancellation = co_await currentCancellation();
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  // Emptied first, so a refresh that returns early or throws leaves no old entry that recover
  // would still accept. The new list is built in locals and installed at the end.
  r.recoveries.clear();
  r.recoveryDescriptors.clear();
  if (!spoolRoot_ || !spoolKeys_) co_return;
  std::optional<RetainedSpoolScope> scope;
  try {
    scope.emplace(api_->deviceScopeKey());
  } catch (const std::exception&) {
    co_return;  // no accepted scope: no spool is this user's
  }
  std::vector<RetainedSpoolDescriptor> descriptors =
      RetainedAudioSpool::pendingDescriptors(*spoolRoot_, *scope);
  // The spool of the recording this panel ended is still held here, and the
  // listing passes over a spool another handle holds: it is listed first.
  if (r.spool && !host_.sessionHeld() && !r.spool->isLocked()) {
    std::optional<RetainedSpoolDescriptor> ended;
    try {
      // If this throws, the ended spool is simply not added and the listing goes on with what was
      // found on disk.
      const std::vector<std::uint64_t> pending = r.spool->pendingSequences();
      if (!pending.empty()) {
        ended = RetainedSpoolDescriptor{r.spool->sessionID(), r.spool->manifest().expiresAt,
                                        static_cast<std::int64_t>(pending.size())};
      }
    } catch (const std::exception&) {
      // Unreadable now: the sweeper and a later listing see it on disk.
    }
    if (ended && std::none_of(descriptors.begin(), descriptors.end(),
                              [&](const RetainedSpoolDescriptor& listed) {
                                return listed.sessionID == ended->sessionID;
                              })) {
      // At the front, the ended recording is looked at before the limit on listed entries can stop
      // the loop.
      descriptors.insert(descriptors.begin(), *ended);
    }
  }
  // Throws rather than returns, so results that arrive for an outdated epoch or a cancelled task
  // never reach the shared state.
  const auto stale = [&] {
    if (!host_.current(e) || cancellation.isCancelled())
      throw AudioCaptureFailure(Kind::staleEpoch);
  };
  std::vector<json> listed;
  // Keyed by the same lower-case id the list shows, so the id a recovery command names finds its
  // descriptor.
  std::map<std::string, RetainedSpoolDescriptor> behind;
  std::optional<double> recheckAt;  // on spoolNow_'s clock
  for (std::size_t i = 0; i < descriptors.size() && i < maximumDescriptors; ++i) {
    if (listed.size() >= maximumListed) break;
    const RetainedSpoolDescriptor& descriptor = descriptors[i];
    const std::string id = descriptor.sessionID.lowercaseString();
    bool candidate = false;
    try {
      // The local scope check comes before any request: a spool of another scope costs no round
      // trip and its id is not asked about.
      candidate = RetainedAudioSpool::matchesScope(*spoolRoot_, *scope, descriptor.sessionID);
    } catch (const std::exception&) {
      stale();
      continue;
    }
    if (!candidate) continue;
    stale();
    // Taken before the request, so the time the reply needs counts as already elapsed in the
    // checks below.
    const double sent = spoolNow_();
    std::optional<json> session;
    std::exception_ptr failure;
    try {
      session =
          co_await host_.request(*CapturePath::session(id), "GET", std::nullopt, std::nullopt, e);
    } catch (...) {
      failure = std::current_exception();
    }
    // Staleness goes before the stored failure: an outdated panel ends the whole listing, while a
    // failed request on a current one costs this session only.
    stale();
    if (failure) {
      log::caught(log::Domain::recording, "reading a session with unsent audio", failure);
      continue;
    }
    std::optional<SpoolRetentionAuthorization> authorization;
    try {
      authorization = CaptureSessionSpoolAuthorization::make(*session, id, meetingID_, sent, true);
    } catch (const std::exception&) {
      // Another meeting's session, or a record that allows nothing. A
      // session of this meeting still active (a recording that crashed)
      // ends when its lease runs out: look again then.
      const std::optional<double> leaseEnd = dateOf(*session, "lease_expires_at");
      const std::optional<double> serverNow = dateOf(*session, "server_now");
      // The object test guards value(), which throws on other types. An absent field falls back to
      // null, which equals no string.
      if (session->is_object() && session->value("meeting_id", json()) == meetingID_ &&
          session->value("state", json()) == "ACTIVE" && leaseEnd && serverNow) {
        // The lease's remaining time is a difference of two service dates, placed on the local
        // clock. With sent at 100 and 30 seconds left, the session is asked again at 132; a lease
        // already over gives 102.
        const double at = sent + std::max(0.0, *leaseEnd - *serverNow) + leaseRecheckMargin;
        // Only the earliest end is kept; the refresh it triggers works out the next one.
        if (!recheckAt || at < *recheckAt) recheckAt = at;
      }
      continue;
    }
    const std::optional<double> until = dateOf(*session, "retention_until");
    const std::optional<double> serverNow = dateOf(*session, "server_now");
    if (!until || !serverNow) continue;
    // Both dates come from the same reply, so a wrong local clock does not matter here. Equal
    // dates count as expired.
    if (*until <= *serverNow) {
      // A protected spool is not purged, but it is not listed either.
      if (!host_.protectedSpoolSessionIDs().count(id)) {
        try {
          auto keys = spoolKeys_();
          RetainedAudioSpool::purgeExpired(*spoolRoot_, *keys, *scope, *authorization, spoolNow_);
        } catch (const std::exception& error) {
          stale();
          log::warning(log::Domain::recording,
                       std::string("an expired spool stays: ") + error.what());
        }
      }
      continue;
    }
    const double now = spoolNow_();
    // The retention left must exceed the time since sending. With 60 seconds left and sent at 100,
    // the spool is listed at 105 and skipped at 160. A clock that went backwards also skips it.
    if (!(sent <= now && *until - *serverNow > now - sent)) continue;
    behind.emplace(id, descriptor);
    listed.push_back({{"id", id},
                      {"label", recoveryLabel},
                      {"expiresAt", (*session)["retention_until"]},
                      {"pendingChunks", descriptor.pendingChunks}});
  }
  // Nothing suspends from here to the end, so the list and the descriptors behind it change
  // together.
  r.recoveries = std::move(listed);
  r.recoveryDescriptors = std::move(behind);
  // One recheck is pending at most. A refresh called by recheck can cancel its own task here, so
  // this has to stay behind the last staleness test, which would throw.
  if (r.recoveryRecheck) r.recoveryRecheck->cancel();
  r.recoveryRecheck.reset();
  if (!recheckAt) co_return;
  // Clamped at zero because converting a negative double to an unsigned integer is undefined. A
  // wait of 31.5 seconds becomes 31,500,000,000 ns.
  const double wait = std::max(0.0, *recheckAt - spoolNow_());
  r.recoveryRecheck = scope_.spawn(recheck(static_cast<std::uint64_t>(wait * 1e9), e));
}

// Sleeps, then runs refresh on the same epoch, which schedules another recheck if a session is
// still active.
Task<void> UnsentAudioRecovery::recheck(std::uint64_t waitNS, std::int64_t e) {
  co_await host_.sleepNS(waitNS);
  // Only an idle panel lists again; a recording or a refresh of its own
  // lists when it is done.
  if (!host_.current(e) || host_.busy() || host_.sessionHeld() || state_.recoverySessionID)
    co_return;
  std::exception_ptr failure;
  try {
    co_await refresh(e);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log::caught(log::Domain::recording, "listing unsent audio again", failure);
  // Published after a failure too, since refresh may have emptied the list before it threw.
  if (host_.current(e)) host_.publish();
}

void UnsentAudioRecovery::command(const json& payload) {
  if (host_.busy() || host_.sessionHeld() || state_.recoverySessionID) return;
  const std::int64_t e = host_.epoch();
  // Marked busy before the task is spawned, so a second command stops at the guard above even if
  // recover has not started.
  host_.setBusy(true);
  host_.publish();
  // The lambda captures nothing: parameters are copied into the coroutine frame, whereas captures
  // would die with the temporary lambda at the first suspension. The raw self pointer requires
  // this object to outlive the scope's tasks.
  scope_.spawn([](UnsentAudioRecovery* self, json payload, std::int64_t e) -> Task<void> {
    std::exception_ptr failure;
    try {
      co_await self->recover(std::move(payload), e);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) self->host_.recoveryFailed(failure, e);
  }(this, payload, e));
}

// Everything that can fail runs inside one try, and the release of the spool, the marks and the
// busy state follows it for success and failure alike.
Task<void> UnsentAudioRecovery::recover(json payload, std::int64_t e) {
  const CancellationToken cancellation = co_await currentCancellation();
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  const auto stale = [&] {
    if (!host_.current(e) || cancellation.isCancelled())
      throw AudioCaptureFailure(Kind::staleEpoch);
  };
  std::shared_ptr<RetainedAudioSpool> spool;
  std::optional<crypto::UUID> recovering;
  std::exception_ptr failure;
  try {
    if (host_.sessionHeld() || !payload.is_object() || !payload.contains("sessionId") ||
        !payload["sessionId"].is_string() || !spoolRoot_ || !spoolKeys_) {
      throw AudioCaptureFailure(Kind::invalidState);
    }
    const std::string id = payload["sessionId"].get<std::string>();
    // The payload only selects among listed sessions. The match is exact, so an id in upper case
    // is refused.
    const auto listed = r.recoveryDescriptors.find(id);
    if (listed == r.recoveryDescriptors.end()) throw AudioCaptureFailure(Kind::invalidState);
    // Copied, because a refresh clears the map this entry lives in.
    const RetainedSpoolDescriptor descriptor = listed->second;
    const RetainedSpoolScope scope(api_->deviceScopeKey());
    if (!RetainedAudioSpool::matchesScope(*spoolRoot_, scope, descriptor.sessionID)) {
      throw AudioCaptureFailure(Kind::invalidState);
    }
    stale();
    // The ended recording's own handle lets its spool go to the recovery.
    if (r.spool && r.spool->sessionID() == descriptor.sessionID) host_.releaseEndedSpool();
    // Tells the cleanup that the session mark is this recovery's own; a failure before this point
    // leaves the mark untouched.
    recovering = descriptor.sessionID;
    r.recoverySessionID = descriptor.sessionID;
    const double sent = spoolNow_();
    const std::string path = *CapturePath::session(id);
    // Read anew rather than taken from the listing, so the authorization rests on the session's
    // present state.
    const json session = co_await host_.request(path, "GET", std::nullopt, std::nullopt, e);
    stale();
    const SpoolRetentionAuthorization authorization =
        CaptureSessionSpoolAuthorization::make(session, id, meetingID_, sent, true);
    spool = std::make_shared<RetainedAudioSpool>(
        RetainedAudioSpool::Options{.root = *spoolRoot_,
                                    .sessionID = descriptor.sessionID,
                                    .policy = AudioRetentionPolicy::retain,
                                    .keyStore = spoolKeys_(),
                                    .scope = scope,
                                    .authorization = authorization,
                                    .monotonicNow = spoolNow_,
                                    .existingOnly = true,
                                    .allowLegacyBinding = false});
    // Shared so that the upload check below can tell whether this spool is still the one being
    // recovered.
    r.recoverySpool = spool;
    host_.setStatus("保存音声を復旧しています。文字起こしは再実行しません。");
    host_.publish();

    const std::string sid = descriptor.sessionID.lowercaseString();
    std::size_t quarantined = 0;
    // Each pass asks for what is still pending, so the loop relies on acknowledge and quarantine
    // to take sequences out. With 300 readable chunks, all accepted, the batches are 128, 128 and
    // 44.
    for (;;) {
      const std::vector<std::uint64_t> pending = spool->pendingSequences();
      if (pending.empty()) break;
      const std::vector<std::uint64_t> candidates(
          pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(pending.size(), chunksPerRequest)));
      // A chunk that cannot be read is set aside, so one damaged file costs
      // its own audio only, never the recovery of the others.
      std::vector<std::uint64_t> batch;
      json chunks = json::array();
      for (const std::uint64_t sequence : candidates) {
        std::optional<RetainedChunkMetadata> chunk;
        try {
          chunk = spool->read(sequence).first;
        } catch (const AudioCaptureFailure& failure) {
          // Only a spool failure counts as a damaged chunk; any other kind ends the recovery and
          // leaves the chunk where it is.
          if (failure.kind() != Kind::spoolFailure) throw;
        }
        if (!chunk) {
          spool->quarantine(sequence);
          ++quarantined;
          log::warning(log::Domain::recording, "an unreadable chunk " + std::to_string(sequence) +
                                                   " of session " + sid + " was set aside as " +
                                                   RetainedAudioSpool::quarantineName(sequence));
          continue;
        }
        chunks.push_back(announcement(*chunk));
        batch.push_back(sequence);
      }
      // Every candidate was set aside, so there is nothing to announce; the next pass takes the
      // following ones.
      if (batch.empty()) continue;
      const json* announced = member(session, "capture_generation");
      const json generation = announced != nullptr ? *announced : json();
      // An absent generation is null here and fails this test too.
      if (!generation.is_number_integer() || generation.get<std::int64_t>() < 0) {
        throw AudioCaptureFailure(Kind::invalidState);
      }
      // Each announcement gets a fresh random key, while an upload's key is built from the
      // recovery id and the sequence and so is the same for the same pair.
      const json reply = co_await host_.request(
          path + "/recovery", "POST",
          json{
              {"expected_capture_generation", generation}, {"confirmed", true}, {"chunks", chunks}},
          crypto::UUID::random().lowercaseString(), e);
      stale();
      const RecoveryAcceptance acceptance = RecoveryAcceptance::read(reply, sid, batch);
      const std::string& recoveryID = acceptance.recoveryID;
      for (const std::uint64_t sequence : acceptance.accepted) {
        // Read a second time, since the first pass kept only metadata; a batch's audio is not held
        // in memory at once. A failure here ends the recovery instead of setting the chunk aside.
        auto [chunk, bytes] = spool->read(sequence);
        const std::string key = "recovery-" + recoveryID + "-" + std::to_string(sequence);
        // Holds the spool by shared pointer, so it stays alive as long as the upload keeps this
        // check.
        auto beforeDispatch = [this, spool, e] {
          if (state_.recoverySpool != spool || host_.sessionHeld() || !host_.current(e)) {
            throw AudioCaptureFailure(Kind::staleEpoch);
          }
          spool->checkAuthorization();
        };
        const AudioFlowAPI::BinaryReply uploaded = co_await api_->audioData(
            "/v1/recoveries/" + recoveryID + "/chunks/" + std::to_string(sequence), "PUT",
            std::string(bytes.begin(), bytes.end()), {{"X-Content-SHA256", chunk.sha256}}, key,
            std::move(beforeDispatch));
        stale();
        if (uploaded.status < 200 || uploaded.status > 299) {
          throw AudioCaptureFailure(Kind::invalidReceipt);
        }
        const json receipt = StrictJSON::parse(uploaded.body, maximumReceiptBytes);
        const std::string* receiptSession = stringAt(receipt, "session_id");
        // The unsigned test precedes the conversion, so a negative or fractional seq is refused
        // instead of being converted to a number that might match.
        if (receiptSession == nullptr || *receiptSession != sid || !receipt.contains("seq") ||
            !receipt["seq"].is_number_unsigned() ||
            receipt["seq"].get<std::uint64_t>() != sequence) {
          throw AudioCaptureFailure(Kind::invalidReceipt);
        }
        const std::string* digest = stringAt(receipt, "sha256");
        const json* durable = member(receipt, "durable");
        // A missing digest is passed as an empty string, and anything but a boolean true as not
        // durable.
        spool->acknowledge(sequence, digest != nullptr ? *digest : std::string(),
                           durable != nullptr && durable->is_boolean() && durable->get<bool>());
      }
    }
    // A spool with a quarantined chunk is kept (no longer listed) until its
    // retention runs out and the sweeper removes it.
    if (quarantined == 0) spool->destroy();
    // Runs while the session mark is still set, so neither a new command nor a waiting recheck
    // gets past its guard meanwhile.
    co_await refresh(e);
    stale();
    host_.setStatus(quarantined == 0 ? std::string(recoveredStatus) : partialStatus(quarantined));
  } catch (...) {
    failure = std::current_exception();
  }
  if (spool) spool->lock();
  // Cleared only if it is still this recovery's spool; the session mark below follows the same
  // rule.
  if (r.recoverySpool == spool) r.recoverySpool.reset();
  if (recovering && r.recoverySessionID == recovering) r.recoverySessionID.reset();
  host_.setBusy(false);
  host_.publish();
  // Rethrown last, so the panel is no longer busy when command's task reports the failure to the
  // host.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norvale
