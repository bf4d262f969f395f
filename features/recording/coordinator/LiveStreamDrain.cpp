/*
 * Sends captured audio to the live stream's socket, one frame at a time, as a text header followed
 * by its PCM bytes. Each turn of drain releases settled frames from RAM, handles a pending
 * language change, picks a frame from the spool or RAM, maps it, gives it a position and sends it.
 * Stream state is shared with the code that receives acknowledgements and replaces the socket, so
 * run, epoch and socket are compared again after a send. The lease heartbeat uses
 * awaitAcknowledgements to let sent frames settle before it renews.
 */
#include "features/recording/coordinator/LiveStreamDrain.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LiveStreamDrainHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/stream/AudioFrameHeader.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/recording/stream/StreamCheckpoint.h"
#include "features/recording/stream/StreamRetry.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;
using Stream = NativeAudioFlowCoordinatorStreamState;
using Retention = NativeAudioFlowCoordinatorRetentionState;

constexpr std::uint64_t pollNS = 10'000'000;
constexpr std::uint64_t languageConfirmationNS = 15'000'000'000;
// Compared with `>` before a send: with 99 frames unacknowledged one more may go, and at 100 the
// drain waits.
constexpr std::size_t outstandingWindow = 99;
constexpr std::int64_t scanBatch = 200;
// How often, and how long without progress, a heartbeat waits for the
// acknowledgements of the frames sent under the lease it renews.
constexpr std::uint64_t ackPollNS = 10'000'000;
constexpr std::uint64_t ackProgressNS = 2'000'000'000;

}  // namespace

LiveStreamDrain::LiveStreamDrain(Environment environment,
                                 NativeAudioFlowCoordinatorStreamState& stream,
                                 const NativeAudioFlowCoordinatorRetentionState& retention,
                                 const std::optional<CaptureLease>& lease,
                                 LiveStreamDrainHost& host, TaskScope& scope)
    : capture_(*environment.capture),
      leaseNowNS_(std::move(environment.leaseNowNS)),
      stream_(stream),
      retention_(retention),
      lease_(lease),
      host_(host),
      scope_(scope) {}

// The replaced drain is only asked to stop; it ends when it next looks at its cancellation or run.
void LiveStreamDrain::begin(std::int64_t e) {
  if (task_) task_->cancel();
  task_ = scope_.spawn(drain(e));
}

void LiveStreamDrain::cancel() {
  if (task_) task_->cancel();
}

// Only the head is ever removed, which keeps capture order. If frames 2 and 3 are accepted but 1
// is not, nothing leaves; once 1 is accepted, one call releases all three.
void LiveStreamDrain::releaseAcknowledgedHead(const crypto::UUID& captureEpoch) {
  Stream& stream = stream_;
  CaptureRAMBuffer& buffer = capture_.buffer();
  for (;;) {
    const std::optional<NativeAudioFrame> head = buffer.peek(captureEpoch, leaseNowNS_());
    if (!head) return;
    const Stream::Key key = Stream::key(head->id());
    const auto pending = stream.pendingFrames.find(key);
    const bool accepted =
        pending != stream.pendingFrames.end() && stream.accepted.count(pending->second) > 0;
    // An uncertain frame has been given up and gets no acknowledgement, so it must pass here or it
    // would block the frames behind it.
    if (!accepted && stream.uncertainFrames.count(key) == 0) return;
    buffer.acknowledge(head->id(), captureEpoch, leaseNowNS_());
    // The frame's pending entry, mapping and uncertain mark go together with it, so these maps do
    // not grow over a long recording.
    if (pending != stream.pendingFrames.end()) stream.releasePending(pending);
    stream.mappedFrames.erase(key);
    stream.uncertainFrames.erase(key);
  }
}

Task<void> LiveStreamDrain::drain(std::int64_t e) {
  const CancellationToken cancellation = co_await currentCancellation();
  Stream& stream = stream_;
  // The run this drain belongs to; once the host's run differs, the drain leaves quietly, since
  // the stream state then belongs to another run.
  const std::optional<crypto::UUID> run = host_.captureRun();
  // Frames come from the capture's own thread: each queued frame wakes the
  // drain, a burst of them once.
  host_.watchCaptureBuffer();
  std::exception_ptr failure;
  try {
    for (;;) {
      ++stream.drainTurns;
      if (!host_.current(e) || cancellation.isCancelled())
        throw AudioCaptureFailure(Kind::staleEpoch);
      if (host_.captureRun() != run) co_return;
      const std::optional<crypto::UUID> captureEpoch = capture_.epoch();
      if (!captureEpoch) co_return;
      if (!stream.socket) co_return;
      // Holding the pointer keeps this socket alive across the sends and allows a later comparison
      // to notice that the stream has a new one.
      const std::shared_ptr<AudioFlowSocket> socket = stream.socket;
      CaptureRAMBuffer& buffer = capture_.buffer();

      // Frames leave the RAM buffer only once acknowledged (or settled
      // otherwise), in capture order; under local retention the retention
      // task moves them into the spool instead.
      if (!host_.retainingLocally()) releaseAcknowledgedHead(*captureEpoch);

      // A language change in progress and a lease update end on their own
      // time, so they are polled; everything else the drain waits for
      // (credit, acknowledgements, frames) comes with a wake.
      bool wait = false;
      bool poll = false;
      LiveTranscriptLanguage& language = stream.liveTranscriptLanguage;
      if (language.pending() && language.pending()->sentAt) {
        const std::uint64_t sentAt = *language.pending()->sentAt;
        // The test `now >= sentAt` comes first because the times are unsigned: a smaller `now`
        // would wrap to a huge difference and force a reconnect. Otherwise 15 s without an answer
        // while recording does so.
        const std::uint64_t now = leaseNowNS_();
        if (host_.captureState() == CaptureFlowState::recording && now >= sentAt &&
            now - sentAt >= languageConfirmationNS) {
          throw AudioReconnectNeeded();
        }
        // No frame goes out while a sent change is unanswered.
        wait = true;
        poll = true;
      } else if (language.pending() && host_.captureState() == CaptureFlowState::recording &&
                 language.connected() && host_.transcriptVisible()) {
        wait = true;
        poll = true;
        // New frames are held back from here on, and the change goes out only when no sent frame
        // is pending and no renewal is under way. Until then the drain polls.
        if (stream.pendingFrames.empty() && !host_.leaseRenewing()) {
          host_.checkCaptureLease();
          if (const std::optional<LiveTranscriptLanguage::Change> change =
                  language.markSent(leaseNowNS_())) {
            co_await socket->send(change->wire().dump());
            host_.fence(e, cancellation);
            if (host_.captureRun() != run || stream.socket != socket) co_return;
          }
        }
      }

      std::optional<NativeAudioFrame> candidate;
      bool spooled = false;
      // Without credit the drain sleeps until a wake and does not poll, so whoever adds credit
      // must also wake it.
      if (!wait && stream.credit < 1) wait = true;
      if (!wait && host_.leaseRenewing() && !stream.continuousLeaseRenewal) {
        wait = true;
        poll = true;
      }
      if (!wait) {
        // Accepted frames stay in pendingFrames until they reach the head of the buffer, so they
        // are skipped here and only unacknowledged ones use up the window.
        std::size_t outstanding = 0;
        std::int64_t microphone = 0;
        std::int64_t system = 0;
        for (const auto& [id, position] : stream.pendingFrames) {
          if (stream.accepted.count(position)) continue;
          ++outstanding;
          ++(position.source == AudioSource::microphone ? microphone : system);
        }
        // Two sources get 50 unacknowledged frames each, a single one 100. A source at its limit
        // is passed over in the scans below, so the other can still send.
        const std::int64_t perSource = host_.sourceCount() == 2 ? 50 : 100;
        const Retention& retention = retention_;
        if (outstanding > outstandingWindow) {
          wait = true;
        } else {
          // Frames already in the spool go first, in store order; their RAM
          // copies are never sent.
          for (const StoredAudioFrame& stored : retention.storedFrames) {
            const Stream::Key key = Stream::key(stored.id);
            const std::int64_t count =
                stored.source == AudioSource::microphone ? microphone : system;
            if (count < perSource && !stream.pendingFrames.count(key) &&
                !stream.uncertainFrames.count(key)) {
              candidate = host_.readStoredFrame(stored);
              spooled = true;
              break;
            }
          }
          // Reads on in steps of 200 until a sendable frame turns up or a batch comes back short.
          // With 450 frames and none sendable, the batches hold 200, 200 and 50, and the last one
          // ends the scan.
          for (std::int64_t offset = 0; !candidate; offset += scanBatch) {
            const std::vector<NativeAudioFrame> batch =
                buffer.peekBatch(*captureEpoch, leaseNowNS_(), scanBatch, offset);
            for (const NativeAudioFrame& frame : batch) {
              const Stream::Key key = Stream::key(frame.id());
              const std::int64_t count =
                  frame.source() == AudioSource::microphone ? microphone : system;
              if (count < perSource && !stream.pendingFrames.count(key) &&
                  !stream.uncertainFrames.count(key) && !retention.spooledFrames.count(key)) {
                candidate = frame;
                break;
              }
            }
            if (static_cast<std::int64_t>(batch.size()) < scanBatch) break;
          }
          if (!candidate) wait = true;
        }
      }
      if (wait) {
        if (poll) {
          co_await host_.sleepNS(pollNS);
        } else {
          co_await stream.drainWake->wait();
        }
        if (cancellation.isCancelled()) co_return;
        // Anything may have changed during the wait, so the next turn checks and chooses afresh.
        continue;
      }

      const std::int64_t generation = host_.captureGeneration();
      const Stream::Key key = Stream::key(candidate->id());
      // A frame offered again maps as it did the first time.
      auto mappedEntry = stream.mappedFrames.find(key);
      if (mappedEntry == stream.mappedFrames.end()) {
        if (spooled) {
          // A stored frame is on the session timeline already.
          mappedEntry = stream.mappedFrames.emplace(key, *candidate).first;
        } else {
          if (!stream.timeline) stream.timeline.emplace(false);
          mappedEntry =
              stream.mappedFrames.emplace(key, stream.timeline->map(*candidate, host_.originNS()))
                  .first;
        }
      }
      const NativeAudioFrame mapped = mappedEntry->second;
      const AudioSource source = mapped.source();

      // An input gap at the start of a source's connection continues
      // nothing the relay holds: its audio cannot be placed, so it is given
      // up and the transcript marked.
      const bool direct = host_.directSocket();
      if (host_.discardsAudio() && !direct && mapped.isInputGap() &&
          !stream.sequencer.sourceConnection(source) &&
          !StreamCheckpoint::hasRelayCheckpoint(host_.sessionRecord(), source,
                                                mapped.sourceFirstSample())) {
        // Marking the frame uncertain settles it without an acknowledgement: the scans skip it and
        // releaseAcknowledgedHead drops it when it becomes the head.
        stream.uncertainFrames.insert(key);
        host_.markInputGap();
        if (cancellation.isCancelled()) co_return;
        continue;
      }

      // Only the part of the frame beyond the relay's replay floor is sent; when nothing is left,
      // the frame is settled as uncertain, and a stored one is also retired from the spool.
      const std::optional<NativeAudioFrame> live =
          mapped.liveSuffix(stream.relayReplayFloor.floor(source));
      if (!live) {
        stream.uncertainFrames.insert(key);
        if (spooled) host_.retireStoredFrames();
        if (cancellation.isCancelled()) co_return;
        continue;
      }

      // The relay numbers a new system segment only on a new connection; the
      // direct socket takes it in a new generation.
      if (source == AudioSource::system && !direct) {
        const std::optional<StreamSourceConnection> entry =
            stream.sequencer.sourceConnection(AudioSource::system);
        // Thrown before the frame has a position or has used credit, so it does not count as sent.
        if (entry && !(entry->segment == live->segmentID())) throw AudioReconnectNeeded();
      }

      const FrameSequencer::Assignment assignment = stream.sequencer.assignFrame(*live);
      NativeAudioFrame wireFrame = *live;
      // Each segment goes out under a random replacement ID, created at its first frame and reused
      // for its later ones. The frame keeps its own ID, so pendingFrames is still keyed by the
      // captured frame.
      if (stream.languageSegments) {
        const Stream::Key segmentKey = Stream::key(live->segmentID());
        const auto known = stream.languageSegments->find(segmentKey);
        const crypto::UUID segment =
            known != stream.languageSegments->end() ? known->second : crypto::UUID::random();
        stream.languageSegments->insert_or_assign(segmentKey, segment);
        wireFrame =
            NativeAudioFrame(live->id(), live->epoch(), source, segment, live->sourceFirstSample(),
                             live->monoStartNS(), live->pcm16LE(), live->isInputGap());
      }
      const AudioFrameHeader header{host_.sessionID(), assignment.position, generation,
                                    lease_ ? lease_->version() : 0, assignment.microphoneHandoff};
      const std::string text = header.text(wireFrame);

      // Recorded before the send suspends, so that an acknowledgement arriving meanwhile finds the
      // position and the credit is already spent.
      stream.pendingFrames.insert_or_assign(key, assignment.position);
      --stream.credit;
      host_.checkCaptureLease();
      // Stays set from before the header until after the PCM, so awaitAcknowledgements does not
      // take a half-sent frame for an idle stream.
      stream.inFlight = true;
      co_await socket->send(text);

      host_.fence(e, cancellation);
      if (host_.captureRun() != run) co_return;
      // A header without its PCM on the same socket would pair with the
      // next frame's bytes.
      if (stream.socket != socket || capture_.epoch() != captureEpoch) {
        throw AudioCaptureFailure(Kind::staleEpoch);
      }
      // Checked a second time because the lease and the buffer's epoch may have run out while the
      // header was being sent.
      host_.checkCaptureLease();
      buffer.check(*captureEpoch, leaseNowNS_());
      const auto pcm = wireFrame.pcm16LE().span();
      co_await socket->send(std::vector<std::uint8_t>(pcm.begin(), pcm.end()));

      host_.fence(e, cancellation);
      if (host_.captureRun() != run || stream.socket != socket) co_return;
      // Recorded only after header and PCM have both gone out, so a frame sent by half never
      // counts as the last one.
      if (stream.supportsRelayInputEnd) {
        stream.lastSentRelayFrame.insert_or_assign(source, assignment.position);
      }
      stream.inFlight = false;
      if (cancellation.isCancelled()) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The order matters: after a change of run, inFlight belongs to the new run and must not be
  // reset here. A cancelled drain resets it but reports nothing; only then is the failure split
  // into a reconnect or a report to the host.
  if (host_.captureRun() != run) co_return;
  stream.inFlight = false;
  if (cancellation.isCancelled()) co_return;
  if (StreamRetry::retryable(failure)) {
    log::caught(log::Domain::recording, "sending to the live stream", failure);
    host_.reconnect(e);
  } else {
    host_.drainFailed(failure, e, run);
  }
}

// True tells the heartbeat to go on, even when frames are still unacknowledged after a stall;
// false means that the capture run changed. It returns at once when nothing is being sent or
// outstanding.
Task<bool> LiveStreamDrain::awaitAcknowledgements(std::int64_t e, std::optional<crypto::UUID> run,
                                                  CancellationToken cancellation) {
  // The larger per-source count of sent, unacknowledged frames, and the total.
  const auto outstanding = [this] {
    std::size_t microphone = 0;
    std::size_t system = 0;
    for (const auto& [id, position] : stream_.pendingFrames) {
      if (stream_.accepted.count(position)) continue;
      ++(position.source == AudioSource::microphone ? microphone : system);
    }
    return std::pair{std::max(microphone, system), microphone + system};
  };
  auto [largest, total] = outstanding();
  if (!stream_.inFlight && total == 0) co_return true;
  const std::uint64_t start = leaseNowNS_();
  // The overall limit is 80 ms per frame of the busier source plus 1 s, but at least 2 s: 10
  // frames give 1.8 s, raised to 2 s, and 50 give 5 s. It is fixed at the start, so later counts
  // do not extend it.
  const std::uint64_t overall =
      start + std::max<std::uint64_t>(2'000'000'000, 80'000'000 * largest + 1'000'000'000);
  std::uint64_t progress = start + ackProgressNS;
  std::size_t remembered = total;
  for (;;) {
    host_.fence(e, cancellation);
    host_.checkCaptureLease();
    if (host_.captureRun() != run) co_return false;
    // With no socket there is nothing left to acknowledge. A control exchange also ends the wait,
    // and the heartbeat then sees it in its own check and skips the renewal.
    if (!stream_.socket || host_.controlRunning()) co_return true;
    const std::uint64_t now = leaseNowNS_();
    if (now >= overall || now >= progress) {
      // The stream stalled: reconnect it, and renew the lease regardless.
      const CaptureFlowState state = host_.captureState();
      // In other capture states the wait still ends, but the stream is left as it is.
      if (state == CaptureFlowState::recording || state == CaptureFlowState::networkWait) {
        log::info(log::Domain::recording,
                  "the live stream stopped acknowledging audio; reconnecting");
        host_.reconnect(e);
      }
      co_return true;
    }
    co_await host_.sleepNS(ackPollNS);
    std::tie(largest, total) = outstanding();
    // Progress means fewer frames outstanding than at the last poll. Going from 30 to 28 allows
    // another 2 s from now, within the overall limit; an unchanged count lets the time run on.
    if (total < remembered) progress = leaseNowNS_() + ackProgressNS;
    if (!stream_.inFlight && total == 0) co_return true;
    remembered = total;
  }
}

}  // namespace norvale
