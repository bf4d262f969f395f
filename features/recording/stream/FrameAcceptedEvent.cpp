/*
 * Validates a FRAME_ACCEPTED payload and converts it to a PendingFrame, the same position type
 * that FrameSequencer hands out for sent frames. Every defect gives the same failure, so a caller
 * can't tell which field was wrong.
 */
#include "features/recording/stream/FrameAcceptedEvent.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

PendingFrame FrameAcceptedEvent::read(const nlohmann::json& payload) {
  const auto refuse = [] { throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt); };
  const nlohmann::json* sourceText = member(payload, "source");
  const std::optional<AudioSource> source =
      sourceText && sourceText->is_string()
          ? audioSourceFromRawValue(sourceText->get_ref<const std::string&>())
          : std::nullopt;
  // refuse always throws, which is what makes the later dereferences of the optionals valid.
  if (!source) refuse();
  const std::optional<std::int64_t> sequence =
      integer(member(payload, "frame_sequence"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> generation =
      integer(member(payload, "connection_generation"), 1, kMaxSafeInteger);
  if (!sequence || !generation) refuse();
  const nlohmann::json* durable = member(payload, "durable");
  if (!durable || !durable->is_boolean() || durable->get<bool>()) refuse();
  // Sequence comes before generation; both are 64-bit integers, so swapping them would still
  // compile.
  return PendingFrame{*sequence, *generation, *source};
}

}  // namespace norvale
