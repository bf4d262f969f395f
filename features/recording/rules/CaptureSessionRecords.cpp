#include "features/recording/rules/CaptureSessionRecords.h"

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

[[noreturn]] void refuse(Kind kind) {
  throw AudioCaptureFailure(kind);
}

bool is(const json& record, std::string_view key, std::string_view expected) {
  return RecordingDiagnostics::stringEquals(record, key, expected);
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> parseInstant(std::string_view text) {
  if (text.size() < 20 || text.size() > 64) return std::nullopt;
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t fractionNS = 0;
  if (text[at] == '.') {
    ++at;
    std::int64_t scale = 100'000'000;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fractionNS += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  std::int64_t offsetSeconds = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const auto hours = digits(text, at + 1, 2);
    const auto minutes = digits(text, at + 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offsetSeconds = (text[at] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86'400 +
      *hour * 3'600 + *minute * 60 + *second - offsetSeconds;
  return seconds * 1'000'000'000 + fractionNS;
}

}  // namespace

std::optional<std::int64_t> CaptureSessionRecords::instantNS(const json& record,
                                                             std::string_view key) {
  const json* value = member(record, key);
  if (!value || !value->is_string()) return std::nullopt;
  return parseInstant(value->get_ref<const std::string&>());
}

void CaptureSessionRecords::verifyExpiredPrevious(const json& record, std::string_view id,
                                                  std::string_view meetingID,
                                                  std::string_view device) {
  const std::optional<std::int64_t> expiry = instantNS(record, "lease_expires_at");
  if (!is(record, "id", id) || !is(record, "meeting_id", meetingID) ||
      !is(record, "device_id", device) || !expiry) {
    refuse(Kind::invalidReceipt);
  }
  if (is(record, "state", "ACTIVE")) {
    const std::optional<std::int64_t> serverNow = instantNS(record, "server_now");
    if (!is(record, "capture_state", "RECORDING") || !serverNow) refuse(Kind::interrupted);
    // The service's clock decides; the local one may be anywhere.
    if (*serverNow < *expiry) throw AudioReconnectNeeded();
    return;
  }
  if (is(record, "state", "ENDED_ABNORMAL")) {
    if (instantNS(record, "ended_at") == expiry) return;
    refuse(Kind::interrupted);
  }
  refuse(Kind::interrupted);
}

void CaptureSessionRecords::checkLeaseSnapshot(const json& record, std::string_view id,
                                               std::string_view meetingID, const json* current) {
  if (!is(record, "id", id) || !is(record, "meeting_id", meetingID)) refuse(Kind::interrupted);
  const json* device = current ? member(*current, "device_id") : nullptr;
  if (!device || !device->is_string() ||
      !is(record, "device_id", device->get_ref<const std::string&>())) {
    refuse(Kind::interrupted);
  }
  if (!is(record, "state", "ACTIVE") || !is(record, "capture_state", "RECORDING")) {
    refuse(Kind::interrupted);
  }
  const std::int64_t generation = RecordingDiagnostics::integer(record, "capture_generation");
  if (generation != RecordingDiagnostics::integer(*current, "capture_generation")) {
    refuse(Kind::interrupted);
  }
}

std::optional<CaptureSessionRecords::UnusedSessionEnd> CaptureSessionRecords::unusedSessionEnd(
    const json& record, std::string_view priorID, std::string_view meetingID,
    std::string_view device) {
  const json* id = member(record, "id");
  if (!id || !id->is_string()) return std::nullopt;
  const std::string& text = id->get_ref<const std::string&>();
  if (text == priorID || !crypto::UUID::parse(text)) return std::nullopt;
  if (!is(record, "meeting_id", meetingID) || !is(record, "device_id", device) ||
      !is(record, "state", "ACTIVE") || !is(record, "capture_state", "RECORDING")) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> version =
      integer(member(record, "version"), 0, kMaxSafeInteger);
  if (!version) return std::nullopt;
  return UnusedSessionEnd{text,
                          {{"expected_session_version", *version},
                           {"expected_capture_state", "RECORDING"},
                           {"action", "END"},
                           {"reason", "USER"},
                           {"input_unconfirmed", true},
                           {"summary_choice", {{"mode", "SKIP"}}}}};
}

void CaptureSessionRecords::checkReadmissionMeeting(const json& meeting, std::string_view meetingID,
                                                    std::string_view workspaceID,
                                                    std::optional<std::int64_t> meetingGeneration) {
  if (!is(meeting, "id", meetingID) || !is(meeting, "workspace_id", workspaceID) ||
      !meetingGeneration ||
      integer(member(meeting, "meeting_generation"), 1, kMaxSafeInteger) != meetingGeneration ||
      !is(meeting, "audio_policy", "DISCARD")) {
    refuse(Kind::interrupted);
  }
}

void CaptureSessionRecords::checkReadmissionReply(const json& reply, std::string_view previousID,
                                                  std::string_view meetingID,
                                                  std::string_view device) {
  const json* id = member(reply, "id");
  if (!id || !id->is_string() || !crypto::UUID::parse(id->get_ref<const std::string&>()) ||
      id->get_ref<const std::string&>() == previousID || !is(reply, "meeting_id", meetingID) ||
      !is(reply, "device_id", device)) {
    refuse(Kind::invalidReceipt);
  }
}

}  // namespace norvale
