/*
 * Turns a raw socket message into a CaptureSocketEvent, or throws before the caller's state
 * changes. Text and binary messages differ only in how they reach the parser and then share the
 * same checks. The caller owns the sequence counter and passes it back in for each message of a
 * connection, starting below zero.
 */
#include "features/recording/stream/CaptureSocketEnvelope.h"

#include <span>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

[[noreturn]] void invalidState() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
}

}  // namespace

CaptureSocketEvent CaptureSocketEnvelope::admit(const AudioSocketMessage& message,
                                                std::string_view sessionID,
                                                std::int64_t& lastEvent) {
  nlohmann::json value;
  if (const auto* text = std::get_if<std::string>(&message)) {
    // Checked before parsing, so an oversized message costs no parse work.
    if (text->size() > maximumBytes) invalidState();
    value = StrictJSON::parse(std::string_view(*text), maximumBytes);
  } else {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(message);
    if (bytes.size() > maximumBytes) invalidState();
    value = StrictJSON::parse(std::span<const std::uint8_t>(bytes), maximumBytes);
  }
  if (!value.is_object()) invalidState();
  const nlohmann::json* type = member(value, "type");
  if (!type || !type->is_string()) invalidState();
  const nlohmann::json* session = member(value, "session_id");
  if (!session || !session->is_string() || *session != sessionID) invalidState();
  const std::optional<std::int64_t> sequence =
      integer(member(value, "event_sequence"), 0, kMaxSafeInteger);
  if (!sequence || *sequence <= lastEvent) invalidState();
  // A negative lastEvent means no event was admitted yet, so the first may carry any number. After
  // 41, only 42 passes: 41 is a repeat and 44 leaves a gap.
  if (lastEvent >= 0 && *sequence != lastEvent + 1) invalidState();
  lastEvent = *sequence;
  CaptureSocketEvent event{type->get<std::string>(), *sequence, nlohmann::json::object()};
  if (const nlohmann::json* payload = member(value, "payload"); payload && payload->is_object()) {
    // The type was already copied out, so moving the payload from the parsed tree leaves the event
    // complete.
    event.payload = std::move(value["payload"]);
  }
  return event;
}

}  // namespace norvale
