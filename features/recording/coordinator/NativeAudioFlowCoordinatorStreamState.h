#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/async/TaskScope.h"
#include "base/async/WakeSignal.h"
#include "base/crypto/UUID.h"
#include "features/recording/ingress/AudioTimelineMapper.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/stream/FrameSequencer.h"
#include "features/recording/stream/LiveTranscriptLanguage.h"
#include "features/recording/stream/PendingFrame.h"
#include "features/recording/stream/RelayReplayFloors.h"
#include "platform/audio/AudioSource.h"
#include "platform/net/AudioFlowSocket.h"

namespace norvale {

class DirectSttFinalBuffer;

// The live stream of the recording coordinator: the capture socket of the
// recording in progress, its receive, backlog and delay notice tasks, what
// wakes its drain, and the bookkeeping of the frames sent on it, which the
// drain (LiveStreamDrain) shares; its reconnect is StreamReconnect's. Part
// of the coordinator (main thread only); kept apart so that the
// coordinator's header does not carry every stream field.
struct NativeAudioFlowCoordinatorStreamState {
  // Frames, segments and requests are keyed by their UUID's bytes.
  using Key = std::array<std::uint8_t, 16>;
  static Key key(const crypto::UUID& id) { return id.bytes(); }

  // Where the interim line belongs, in milliseconds.
  struct PartialPosition {
    std::string source;
    std::int64_t start = 0;
    std::int64_t end = 0;
  };

  // The connection.
  std::shared_ptr<AudioFlowSocket> socket;
  std::shared_ptr<AudioFlowSocket> handshakeSocket;
  std::optional<TaskHandle> receiveTask;
  // Wakes the drain when what it waits for may have come: a frame in the RAM
  // buffer, an event of the service, a stored frame, a published change.
  std::optional<WakeSignal> drainWake;
  // Passes of the drain's loop, for tests that check it sleeps when idle.
  std::uint64_t drainTurns = 0;
  std::int64_t lastEvent = -1;
  std::int64_t credit = 0;
  bool continuousLeaseRenewal = false;
  bool supportsRelayInputEnd = false;
  std::optional<crypto::UUID> relayInputEndRequest;
  bool relayInputAccepted = false;
  std::map<AudioSource, PendingFrame> lastSentRelayFrame;
  bool inFlight = false;
  std::optional<std::int64_t> relayTransportGeneration;
  std::optional<std::int64_t> directTransportGeneration;
  // The direct path's finals awaiting upload, kept across the connections
  // of one capture generation.
  std::shared_ptr<DirectSttFinalBuffer> directFinalBuffer;
  bool directSttHasGap = false;
  // Held by the coordinator alone: checks made by sockets it handed out see
  // it expire with the coordinator.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // Frames.
  FrameSequencer sequencer;
  std::map<Key, PendingFrame> pendingFrames;
  std::set<PendingFrame> accepted;
  std::set<Key> uncertainFrames;
  std::map<Key, NativeAudioFrame> mappedFrames;
  // Per source and connection generation, the highest sequence the drain
  // released: an acknowledgement at or below it repeats one already acted on.
  std::map<std::pair<AudioSource, std::int64_t>, std::int64_t> released;
  // The pending frame at `pending` is settled: it leaves the pending frames
  // and counts as released.
  void releasePending(std::map<Key, PendingFrame>::iterator pending) {
    const PendingFrame position = pending->second;
    accepted.erase(position);
    std::int64_t& last = released[{position.source, position.generation}];
    last = std::max(last, position.sequence);
    pendingFrames.erase(pending);
  }
  RelayReplayFloors relayReplayFloor;
  std::optional<AudioTimelineMapper> timeline;

  // Language.
  LiveTranscriptLanguage liveTranscriptLanguage;
  std::optional<std::map<Key, crypto::UUID>> languageSegments;

  // Transcript.
  std::string partial;
  std::optional<PartialPosition> partialPosition;
  std::optional<std::string> recoveredInputGapNotice;

  // Backlog and delay notice.
  std::optional<TaskHandle> liveBacklogTask;
  std::optional<TaskHandle> recoveryNoticeTask;
  bool showRecoveryDelay = false;
};

}  // namespace norvale
