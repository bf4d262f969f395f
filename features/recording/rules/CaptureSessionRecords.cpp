/*
 * Judges JSON records of capture sessions and meetings against what the caller already knows, and
 * keeps no state of its own. The check functions return quietly when a record fits and throw
 * otherwise, the kind of failure telling a record that is not the expected one from a recording
 * that cannot go on. Reading an instant and preparing the end of an unused session answer nullopt
 * instead. Lease times are compared as nanosecond counts, so differently written offsets and
 * fractions do not matter.
 */
#include "features/recording/rules/CaptureSessionRecords.h"

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/InternetDateTime.h"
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

// The service writes lease times in RFC 3339 with lower-case letters at
// times and may send a leap second.
std::optional<std::int64_t> parseInstant(std::string_view text) {
  // Overlong text is turned away before any parsing.
  if (text.size() > 64) return std::nullopt;
  const std::optional<InternetDateTime> parsed =
      InternetDateTime::parse(text, {.lowerCaseLetters = true, .leapSecond = true});
  if (!parsed) return std::nullopt;
  return parsed->unixNanoseconds();
}

}  // namespace

// An absent key, a value that is not a string and an unreadable time all give nullopt, so callers
// cannot tell them apart.
std::optional<std::int64_t> CaptureSessionRecords::instantNS(const json& record,
                                                             std::string_view key) {
  const json* value = member(record, key);
  if (!value || !value->is_string()) return std::nullopt;
  return parseInstant(value->get_ref<const std::string&>());
}

void CaptureSessionRecords::verifyExpiredPrevious(const json& record, std::string_view id,
                                                  std::string_view meetingID,
                                                  std::string_view device) {
  // Read before the state is looked at, since both accepted states are measured against it.
  // Without a readable expiry the record counts as invalidReceipt, like one with a wrong id.
  const std::optional<std::int64_t> expiry = instantNS(record, "lease_expires_at");
  if (!is(record, "id", id) || !is(record, "meeting_id", meetingID) ||
      !is(record, "device_id", device) || !expiry) {
    refuse(Kind::invalidReceipt);
  }
  if (is(record, "state", "ACTIVE")) {
    const std::optional<std::int64_t> serverNow = instantNS(record, "server_now");
    // refuse does not return, so both optionals hold a value when they are dereferenced below.
    if (!is(record, "capture_state", "RECORDING") || !serverNow) refuse(Kind::interrupted);
    // The service's clock decides; the local one may be anywhere.
    if (*serverNow < *expiry) throw AudioReconnectNeeded();
    return;
  }
  if (is(record, "state", "ENDED_ABNORMAL")) {
    // expiry is known to hold a value here, so a missing or unreadable ended_at, being nullopt,
    // cannot compare equal.
    if (instantNS(record, "ended_at") == expiry) return;
    refuse(Kind::interrupted);
  }
  refuse(Kind::interrupted);
}

void CaptureSessionRecords::checkLeaseSnapshot(const json& record, std::string_view id,
                                               std::string_view meetingID, const json* current) {
  if (!is(record, "id", id) || !is(record, "meeting_id", meetingID)) refuse(Kind::interrupted);
  // A null current and a current without a device take the same path to the refusal below. Past
  // that refusal current is not null, which the generation check relies on.
  const json* device = current ? member(*current, "device_id") : nullptr;
  if (!device || !device->is_string() ||
      !is(record, "device_id", device->get_ref<const std::string&>())) {
    refuse(Kind::interrupted);
  }
  if (!is(record, "state", "ACTIVE") || !is(record, "capture_state", "RECORDING")) {
    refuse(Kind::interrupted);
  }
  // The record's generation is read first, then the current one; a missing or negative value on
  // either side throws invalidState from the read itself.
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
  // The prior session must not be ended by this request, so its id gives nullopt even when all
  // else fits.
  if (text == priorID || !crypto::UUID::parse(text)) return std::nullopt;
  if (!is(record, "meeting_id", meetingID) || !is(record, "device_id", device) ||
      !is(record, "state", "ACTIVE") || !is(record, "capture_state", "RECORDING")) {
    return std::nullopt;
  }
  // The version goes into the body as the expected one, so a record without a usable integer
  // version gives no request at all. A string such as "4" is not converted.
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
  // The caller's generation is tested for presence on its own: if it and the record's were both
  // nullopt, the comparison would find them equal and let the meeting through.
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
  // The order matters: the id is dereferenced as a string only after the null and type tests have
  // passed. The reply's state and version are not examined here.
  if (!id || !id->is_string() || !crypto::UUID::parse(id->get_ref<const std::string&>()) ||
      id->get_ref<const std::string&>() == previousID || !is(reply, "meeting_id", meetingID) ||
      !is(reply, "device_id", device)) {
    refuse(Kind::invalidReceipt);
  }
}

}  // namespace norvale
