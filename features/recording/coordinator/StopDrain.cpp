#include "features/recording/coordinator/StopDrain.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <vector>

#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/StopDrainHost.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Stream = NativeAudioFlowCoordinatorStreamState;

const char* boolText(bool value) {
  return value ? "true" : "false";
}

}  // namespace

StopDrain::StopDrain(Environment environment, NativeAudioFlowCoordinatorStreamState& stream,
                     const NativeAudioFlowCoordinatorRetentionState& retention,
                     const std::optional<CaptureLease>& lease, StopDrainHost& host,
                     TaskScope& scope)
    : capture_(*environment.capture),
      leaseNowNS_(std::move(environment.leaseNowNS)),
      stream_(stream),
      retention_(retention),
      lease_(lease),
      host_(host),
      scope_(scope) {}

bool StopDrain::current(const Control& control) const {
  return host_.controlCurrent(control.e, control.attempt, control.sessionID, control.expectedState);
}

Task<std::optional<StopDrain::Outcome>> StopDrain::run(Control control) {
  const std::uint64_t start = leaseNowNS_();
  if (start > UINT64_MAX - limitNS) {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::leaseExpired);
  }
  const std::uint64_t deadline = start + limitNS;
  Outcome outcome;
  // While a live socket is open its drain goes on sending what capture
  // queued before the halt (stored frames from the spool first); frames
  // leave the RAM buffer and the spool only once the service acknowledged
  // them. The uploader goes on sending stored chunks meanwhile. What is
  // still queued at the deadline stays in the RAM buffer or the spool.
  Stream& stream = stream_;
  const NativeAudioFlowCoordinatorRetentionState& retention = retention_;
  // A retaining recording may tell the relay that its input has ended once
  // every stored frame went out on this connection, so the drain need not
  // wait for their durable acceptance.
  const std::shared_ptr<AudioFlowSocket> markerSocket =
      control.retained && stream.supportsRelayInputEnd && !host_.directSocket() ? stream.socket
                                                                                : nullptr;
  std::optional<TaskHandle> markerTask;
  stream.relayInputEndRequest.reset();
  stream.relayInputAccepted = false;
  struct MarkerCancel {
    std::optional<TaskHandle>& task;
    ~MarkerCancel() {
      if (task) task->cancel();
    }
  } markerCancel{markerTask};
  for (bool first = true;; first = false) {
    if (!first) {
      host_.fence(control.e, control.cancellation);
      if (!current(control)) co_return std::nullopt;
    }
    if (leaseNowNS_() >= deadline) break;
    const bool markerLive = markerSocket && stream.socket == markerSocket;
    const bool framesRemain =
        capture_.buffer().queuedCount() > 0 || !retention.storedFrames.empty();
    if (markerLive && framesRemain && !stream.relayInputAccepted && !stream.relayInputEndRequest &&
        !stream.inFlight && capture_.buffer().queuedCount() == 0 && allStoredFramesSent()) {
      const crypto::UUID request = crypto::UUID::random();
      stream.relayInputEndRequest = request;
      const std::string text =
          json{{"type", "RELAY_INPUT_END"}, {"request_id", request.lowercaseString()}}.dump();
      markerTask = scope_.spawn(sendRelayInputEnd(markerSocket, text, control));
    }
    const bool confirmed = markerLive && stream.relayInputAccepted;
    const bool socketWaiting =
        !confirmed && stream.socket && capture_.epoch() &&
        (stream.inFlight || capture_.buffer().queuedCount() > 0 || !retention.storedFrames.empty());
    if (!socketWaiting && !host_.uploadOutstanding()) break;
    co_await host_.sleepNS(pollNS);
  }
  if (!current(control)) co_return std::nullopt;
  if (markerSocket && stream.socket == markerSocket && !stream.relayInputAccepted &&
      !retention.storedFrames.empty()) {
    outcome.serverCheck = stream.relayInputEndRequest;
  }
  const bool markerConfirmed = stream.relayInputAccepted;
  if (control.ending && host_.directSocket()) {
    // The direct path finishes its provider streams and uploads its finals
    // (bounded in time); the service learns from the receipt what it got.
    const DirectCaptureSocket::StopReceipt receipt = co_await host_.directStopReceipt();
    host_.fence(control.e, control.cancellation);
    if (!current(control)) co_return std::nullopt;
    outcome.directStt = receipt.wire();
    outcome.directIncomplete = receipt.incomplete;
  }
  const std::size_t awaitingAck = stream.pendingFrames.size() - stream.accepted.size();
  const std::size_t storedFrames = retention.storedFrames.size();
  const std::size_t uncertain = stream.uncertainFrames.size();
  const bool uploadInFlight = retention.uploading;
  const bool unconfirmed = host_.uploadUnconfirmed();
  host_.closeSocket();
  // Confirmed chunks whose frames nothing holds any more leave the spool;
  // the rest stays there for a recovery.
  std::vector<std::uint64_t> confirmedChunks;
  for (const auto& [sequence, digest] : retention.uploadedChunks) {
    confirmedChunks.push_back(sequence);
  }
  for (const std::uint64_t sequence : confirmedChunks) host_.cleanUploadedChunk(sequence);
  const std::uint64_t now = leaseNowNS_();
  const std::uint64_t elapsed = now >= start ? (now - start) / 1'000'000 : 0;
  const std::int64_t ram = capture_.buffer().queuedCount();
  char line[512];
  std::snprintf(line, sizeof line,
                "Audio stop drain: elapsed_ms=%" PRIu64 " ram_frames=%" PRId64
                " stored_frames=%zu awaiting_frame_ack=%zu uncertain_frames=%zu "
                "upload_in_flight=%s upload_unconfirmed=%s upload_deferred=%s "
                "confirmed_local_copies=%zu local_retention_unavailable=%s input_gap=%s",
                elapsed, ram, storedFrames, awaitingAck, uncertain, boolText(uploadInFlight),
                boolText(unconfirmed), boolText(retention.uploadDeferred),
                retention.uploadedChunks.size(), boolText(retention.localRetentionUnavailable),
                boolText(host_.inputUnconfirmed() || control.inputGap));
  log::info(log::Domain::recording, line);
  log::info(log::Domain::recording,
            std::string("Relay input marker confirmed=") + boolText(markerConfirmed) +
                " server_check=" + boolText(outcome.serverCheck.has_value()));
  outcome.incomplete = ram > 0 || control.inputGap;
  host_.releaseCapture();
  co_return outcome;
}

bool StopDrain::allStoredFramesSent() const {
  for (const StoredAudioFrame& stored : retention_.storedFrames) {
    const auto pending = stream_.pendingFrames.find(Stream::key(stored.id));
    if (pending == stream_.pendingFrames.end()) return false;
    const auto last = stream_.lastSentRelayFrame.find(stored.source);
    if (last == stream_.lastSentRelayFrame.end()) return false;
    if (last->second.generation != pending->second.generation ||
        last->second.sequence < pending->second.sequence) {
      return false;
    }
  }
  return true;
}

Task<void> StopDrain::sendRelayInputEnd(std::shared_ptr<AudioFlowSocket> socket, std::string text,
                                        Control control) {
  const CancellationToken cancellation = co_await currentCancellation();
  if (!current(control)) co_return;
  if (stream_.socket != socket || cancellation.isCancelled()) co_return;
  if (!lease_ || leaseNowNS_() >= lease_->deadlineNS()) co_return;
  std::exception_ptr ignored;
  try {
    co_await socket->send(text);
  } catch (...) {
    ignored = std::current_exception();
  }
  if (ignored) log::caught(log::Domain::recording, "sending the relay input end marker", ignored);
}

}  // namespace norvale
