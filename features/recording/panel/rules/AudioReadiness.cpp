/*
 * Reads the two flags and the two reasons of a reply into the fields and then compares them with
 * each other. Every refusal leaves through the same exception, thrown inside the constructor, so
 * no half-checked object can reach a caller. The message depends on the recording reason alone.
 */
#include "features/recording/panel/rules/AudioReadiness.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/BridgeValues.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

[[noreturn]] void refuseReadinessReply() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
}

// The service's flags read the way its other clients read them: a boolean,
// or the number 0 or 1.
bool flag(const json& reply, std::string_view key) {
  const json* value = member(reply, key);
  if (!value) refuseReadinessReply();
  if (value->is_boolean()) return value->get<bool>();
  // The range 0 to 1 keeps a 2 from counting as true; it is refused instead.
  std::optional<std::int64_t> number = integer(value, 0, 1);
  if (!number) refuseReadinessReply();
  return *number == 1;
}

std::string reason(const json& reply, std::string_view key,
                   std::initializer_list<std::string_view> allowed) {
  const json* value = member(reply, key);
  if (!value || !value->is_string()) refuseReadinessReply();
  const std::string& text = value->get_ref<const std::string&>();
  for (std::string_view name : allowed)
    if (text == name) return text;
  refuseReadinessReply();
}

}  // namespace

AudioReadiness::AudioReadiness(const json& reply) {
  if (!reply.is_object()) refuseReadinessReply();
  canRecord_ = flag(reply, "can_record");
  canRetain_ = flag(reply, "can_retain");
  recordingReason_ =
      reason(reply, "recording_reason", {"READY", "NOT_OWNER", "ASR_NOT_CONFIGURED"});
  retentionReason_ = reason(reply, "retention_reason",
                            {"READY", "RECORDING_UNAVAILABLE", "AUDIO_STORAGE_NOT_CONFIGURED"});
  // A flag of true with "NOT_OWNER" compares true with false and is refused, as is false with
  // "READY".
  if (canRecord_ != (recordingReason_ == "READY")) refuseReadinessReply();
  if (canRetain_ != (retentionReason_ == "READY")) refuseReadinessReply();
  if (canRetain_ && !canRecord_) refuseReadinessReply();
  // The reverse is not required: a meeting that can record may also carry "RECORDING_UNAVAILABLE"
  // as its retention reason.
  if (!canRecord_ && retentionReason_ != "RECORDING_UNAVAILABLE") refuseReadinessReply();
}

std::string AudioReadiness::message() const {
  if (recordingReason_ == "NOT_OWNER") return "録音を開始できるのは、このノートの所有者です。";
  if (recordingReason_ == "ASR_NOT_CONFIGURED")
    return "文字起こしサービスの接続設定が完了していないため、録音を開始できません。";
  return {};
}

}  // namespace norvale
