// One capture socket event as the relay sends it, read as the recording
// coordinator reads it: the envelope, then every payload reader. Each either
// refuses with the failure its rule names (AudioCaptureFailure invalidState
// or invalidReceipt; a strict-parser refusal for the JSON text) or yields a
// value within its bounds; replay floors only rise.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/recording/stream/CaptureSocketEnvelope.h"
#include "features/recording/stream/FlowControlEvent.h"
#include "features/recording/stream/FrameAcceptedEvent.h"
#include "features/recording/stream/LiveTranscriptLanguage.h"
#include "features/recording/stream/RelayReplayFloors.h"
#include "features/recording/stream/RepairedInputGap.h"
#include "features/recording/stream/StreamCheckpoint.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace {

using namespace norvale;
using Kind = AudioCaptureFailure::Kind;

constexpr const char* kSession = "8f14e45f-ceea-467f-a0e6-1b2c3d4e5f60";

// Aborts instead of throwing, so a broken property inside a `read` callback cannot be mistaken for
// a refusal by the catch in admitted().
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "capture socket event fault: %s\n", what);
  std::abort();
}

// Runs `read`; a refusal must be an AudioCaptureFailure of `kind`.
template <class Read>
bool admitted(Read read, Kind kind) {
  // Only AudioCaptureFailure is caught; an exception of another type leaves the fuzzer and counts
  // as a crash. True means that `read` returned normally.
  try {
    read();
    return true;
  } catch (const AudioCaptureFailure& failure) {
    require(failure.kind() == kind, "refused with another failure");
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Stands for a connection on which no event has arrived yet; admit() must move it to the event's
  // own number, which is checked below to be zero or more.
  std::int64_t last = -1;
  CaptureSocketEvent event;
  try {
    event = CaptureSocketEnvelope::admit(text, kSession, last);
  } catch (const AudioCaptureFailure& failure) {
    require(failure.kind() == Kind::invalidState, "envelope refused with another failure");
    return 0;
  } catch (const BridgeFailure&) {
    // The strict parser's refusal of the text; its kind is not examined.
    return 0;
  }
  require(last == event.sequence && last >= 0, "sequence not recorded");
  require(event.payload.is_object(), "payload not an object");
  // The same bytes as a binary message read alike.
  std::int64_t binaryLast = -1;
  // A fresh counter is needed because `last` has already moved on. There is no try here: once the
  // text form was admitted, a refusal of the binary form is itself a finding.
  const CaptureSocketEvent binary = CaptureSocketEnvelope::admit(
      std::vector<std::uint8_t>(data, data + size), kSession, binaryLast);
  require(binary.type == event.type && binary.payload == event.payload, "binary reads otherwise");
  // The next event must carry exactly the next number.
  std::int64_t again = last;
  require(
      !admitted([&] { CaptureSocketEnvelope::admit(text, kSession, again); }, Kind::invalidState),
      "a repeated sequence was admitted");

  const nlohmann::json& payload = event.payload;
  // The readers below all get the same payload whatever the event's type, so most inputs suit few
  // of them. The result of admitted() is ignored because refusal and success are both fine; only a
  // wrong failure kind or a value out of bounds aborts.
  admitted(
      [&] {
        const FlowControlEvent flow = FlowControlEvent::read(payload);
        require(flow.creditFrames >= 0 && flow.creditFrames <= 100, "credit out of bounds");
      },
      Kind::invalidState);
  admitted(
      [&] {
        const PendingFrame position = FrameAcceptedEvent::read(payload);
        require(position.sequence >= 0 && position.generation >= 1, "position out of bounds");
      },
      Kind::invalidReceipt);
  admitted(
      [&] {
        const RepairedInputGap gap = RepairedInputGap::read(payload);
        require(gap.sampleCount() >= 240 && gap.sampleCount() <= 2400, "gap length out of bounds");
      },
      Kind::invalidReceipt);
  admitted(
      [&] {
        const StreamCheckpoint checkpoint = StreamCheckpoint::read(payload);
        require(checkpoint.generation >= 1 &&
                    checkpoint.generation <= StreamCheckpoint::maximumGeneration,
                "checkpoint generation out of bounds");
      },
      Kind::invalidState);
  RelayReplayFloors floors;
  // Starts the microphone at a floor of 1000, so that there is something the payload could wrongly
  // lower. It runs outside admitted(), so this entry has to be accepted.
  floors.adopt(nlohmann::json::array({{{"source", "MIC"}, {"relay_skip_before", "1000"}}}));
  const auto floorsOf = payload.find("relay_replay_floors");
  if (floorsOf != payload.end()) {
    admitted([&] { floors.adopt(*floorsOf); }, Kind::invalidReceipt);
    // Checked after a refusal too: an entry asking for 900 may be refused or ignored, but the
    // floor must still be at least 1000 afterwards.
    require(floors.floor(AudioSource::microphone) >= 1000, "a floor went down");
  }
  LiveTranscriptLanguage language;
  admitted([&] { language.acknowledge(payload); }, Kind::invalidReceipt);
  const auto code = payload.find("code");
  // A missing code is passed as a null pointer, which differs from a code that is present with the
  // JSON value null.
  const AudioStreamFailure::Kind error =
      AudioStreamFailure::terminalError(code == payload.end() ? nullptr : &*code);
  // Depends on the order of the enumerators: kinds declared before invalidatedAccessRevoked pass,
  // and of the rest only unknown does. Reordering the enum changes what this checks.
  require(error < AudioStreamFailure::Kind::invalidatedAccessRevoked ||
              error == AudioStreamFailure::Kind::unknown,
          "an error named an invalidation");
  return 0;
}
