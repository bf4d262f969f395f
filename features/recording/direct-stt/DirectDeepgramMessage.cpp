/*
 * Turns the bytes of one provider message into a checked JSON object and then into a timed
 * transcript result. Callers run read first, choose by type, and pass the object to result, which
 * does not look at the type itself. The small helpers above them funnel broken fields into the
 * same invalidResult failure.
 */
#include "features/recording/direct-stt/DirectDeepgramMessage.h"

#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "base/text/UnicodeText.h"
#include "features/recording/direct-stt/DirectDeepgramFailure.h"

namespace norvale {

namespace {

constexpr std::size_t kMaximumTranscriptUnits = 20000;

[[noreturn]] void refuseResult() {
  throw DirectDeepgramFailure(DirectDeepgramFailure::Kind::invalidResult);
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (!value) refuseResult();
  return *value;
}

double seconds(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& value = required(object, key);
  // A JSON boolean is not a number here, so true is refused; integers and fractions both convert
  // to double.
  if (!value.is_number()) refuseResult();
  return value.get<double>();
}

// Seconds to whole milliseconds, halves away from zero, within 0 ... 2^53 - 1.
std::int64_t milliseconds(double seconds) {
  const double rounded = std::round(seconds * 1000.0);
  // Must come before the cast: converting a NaN or an out-of-range double to int64_t is undefined
  // behaviour.
  if (!std::isfinite(rounded) || rounded < 0 || rounded > static_cast<double>(kMaxSafeInteger))
    refuseResult();
  return static_cast<std::int64_t>(rounded);
}

std::size_t utf16Units(const std::string& text) {
  const std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) refuseResult();
  std::size_t units = 0;
  // Scalars above U+FFFF need a surrogate pair, so "a😀" counts as 3 units.
  for (char32_t scalar : *scalars) units += scalar > 0xFFFF ? 2 : 1;
  return units;
}

// The first word's speaker; a missing or malformed one is no speaker, never
// a refusal.
std::optional<std::int64_t> firstWordSpeaker(const nlohmann::json& alternative) {
  const nlohmann::json* words = member(alternative, "words");
  if (!words || !words->is_array() || words->empty()) return std::nullopt;
  // The full int64_t range is accepted, so a negative speaker such as -3 is kept.
  return integer(member(words->front(), "speaker"), INT64_MIN, INT64_MAX);
}

}  // namespace

nlohmann::json DirectDeepgramMessage::read(std::span<const std::uint8_t> bytes) {
  // Checked before parsing, so an oversized message costs no parse.
  if (bytes.size() > maximumBytes) refuseResult();
  nlohmann::json message;
  try {
    message = StrictJSON::parse(bytes, maximumBytes);
  } catch (const std::exception&) {
    // Parser errors are replaced, so callers handle one failure type for malformed text and wrong
    // fields alike.
    refuseResult();
  }
  const nlohmann::json* type = member(message, "type");
  if (!type || !type->is_string()) refuseResult();
  return message;
}

const std::string& DirectDeepgramMessage::type(const nlohmann::json& message) {
  const nlohmann::json* type = member(message, "type");
  if (!type || !type->is_string()) refuseResult();
  // The reference points into message, which must outlive its use.
  return type->get_ref<const std::string&>();
}

std::optional<DirectDeepgramResult> DirectDeepgramMessage::result(const nlohmann::json& message) {
  // Every required field of the record and of each alternative, by type.
  const nlohmann::json& channel = required(message, "channel");
  if (!channel.is_object()) refuseResult();
  const double start = seconds(message, "start");
  const double duration = seconds(message, "duration");
  const nlohmann::json& isFinal = required(message, "is_final");
  if (!isFinal.is_boolean()) refuseResult();
  const nlohmann::json& alternatives = required(channel, "alternatives");
  if (!alternatives.is_array()) refuseResult();
  // Alternatives after the first are never used, yet one malformed entry refuses the whole
  // message.
  for (const nlohmann::json& alternative : alternatives) {
    const nlohmann::json* transcript = member(alternative, "transcript");
    if (!transcript || !transcript->is_string()) refuseResult();
  }
  // Guards front() below, which is undefined on an empty array.
  if (alternatives.empty()) refuseResult();

  const nlohmann::json& first = alternatives.front();
  const std::string& transcript = first.at("transcript").get_ref<const std::string&>();
  if (utf16Units(transcript) > kMaximumTranscriptUnits) refuseResult();
  // Tested on the raw inputs because the sum can hide a negative duration: start 1 and duration
  // -0.5 end at 0.5, which milliseconds would accept.
  if (start < 0 || duration < 0) refuseResult();
  const std::int64_t startMS = milliseconds(start);
  // Rounds the sum once, not each part: 0.0004 s plus 0.0004 s gives 1 ms, where separate rounding
  // would give 0.
  const std::int64_t endMS = milliseconds(start + duration);
  // Comes after the checks, so a blank transcript with bad times is still refused.
  if (!hasNonBlankScalar(transcript)) return std::nullopt;

  DirectDeepgramResult result;
  result.text = transcript;
  result.startMS = startMS;
  result.endMS = endMS;
  result.isFinal = isFinal.get<bool>();
  if (std::optional<std::int64_t> speaker = firstWordSpeaker(first))
    result.speakerKey = std::to_string(*speaker);
  return result;
}

}  // namespace norvale
