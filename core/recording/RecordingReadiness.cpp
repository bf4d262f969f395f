/*
 * Turns a readiness reply into a checked value, or throws at the first breach. Each field is read
 * on its own first, by flag() or reason(), and then the fields are compared with one another, so a
 * returned value is consistent as well as well-formed. The message is chosen later from the
 * recording reason alone.
 */
#include "core/recording/RecordingReadiness.h"

#include <nlohmann/json.hpp>

#include "core/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

// Being noreturn, it lets flag() and reason() end in a refusal without a dummy return value.
[[noreturn]] void refuse() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
}

// A missing key is refused, not read as false. The integer 1 gives true, while 2, 1.0 and "1" all
// reach the final refusal.
bool flag(const nlohmann::json& reply, const char* key) {
  const auto found = reply.find(key);
  if (found == reply.end()) refuse();
  if (found->is_boolean()) return found->get<bool>();
  // 0 and 1 pass as booleans here, unlike every other reader of the panel.
  if (found->is_number_integer() || found->is_number_unsigned()) {
    if (*found == 0) return false;
    if (*found == 1) return true;
  }
  refuse();
}

// Matches whole strings, case included, and refuses a missing key or a value that is not a string.
std::string reason(const nlohmann::json& reply, const char* key,
                   std::initializer_list<const char*> allowed) {
  const auto found = reply.find(key);
  if (found == reply.end() || !found->is_string()) refuse();
  const std::string& text = found->get_ref<const std::string&>();
  for (const char* candidate : allowed) {
    if (text == candidate) return text;
  }
  refuse();
}

}  // namespace

RecordingReadiness RecordingReadiness::fromReply(const nlohmann::json& reply) {
  if (!reply.is_object()) refuse();
  RecordingReadiness readiness;
  readiness.canRecord = flag(reply, "can_record");
  readiness.canRetain = flag(reply, "can_retain");
  readiness.recordingReason =
      reason(reply, "recording_reason", {"READY", "NOT_OWNER", "ASR_NOT_CONFIGURED"});
  readiness.retentionReason =
      reason(reply, "retention_reason",
             {"READY", "RECORDING_UNAVAILABLE", "AUDIO_STORAGE_NOT_CONFIGURED"});
  // Each flag must agree with its reason: can_record true with NOT_OWNER is refused, and so is
  // false with READY.
  if (readiness.canRecord != (readiness.recordingReason == "READY")) refuse();
  if (readiness.canRetain != (readiness.retentionReason == "READY")) refuse();
  if (readiness.canRetain && !readiness.canRecord) refuse();
  // When recording is barred, retention must give that as its reason: NOT_OWNER with
  // AUDIO_STORAGE_NOT_CONFIGURED is refused, with RECORDING_UNAVAILABLE it passes.
  if (!readiness.canRecord && readiness.retentionReason != "RECORDING_UNAVAILABLE") refuse();
  return readiness;
}

std::string RecordingReadiness::message() const {
  if (recordingReason == "NOT_OWNER") return "録音を開始できるのは、このノートの所有者です。";
  if (recordingReason == "ASR_NOT_CONFIGURED") {
    return "文字起こしサービスの接続設定が完了していないため、録音を開始できません。";
  }
  // Also reached by a default-constructed value, whose reason is empty.
  return "";
}

}  // namespace norvale
