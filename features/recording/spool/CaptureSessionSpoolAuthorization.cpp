/*
 * Turns one capture-session reply into a SpoolRetentionAuthorization, or throws without giving a
 * partial result. make() compares the identity fields first, then reads the dates, the state and
 * the two counters through small helpers that call refuse() when a field is missing or has the
 * wrong form. How the values relate, such as how far ahead a lease may lie, is not tested in
 * make(); they go to the authorization's constructor as read.
 */
#include "features/recording/spool/CaptureSessionSpoolAuthorization.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/recording/spool/SpoolFailures.h"
#include "features/recording/spool/SpoolServiceDate.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::refuse;

// The pointer leads into `session` itself, so it holds only while the record stays alive and
// unchanged.
const std::string* text(const nlohmann::json& session, std::string_view key) {
  const nlohmann::json* value = member(session, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

double date(const nlohmann::json& session, std::string_view key) {
  const std::string* value = text(session, key);
  if (!value) refuse();
  // No length limit here beyond the parser's own: these are the recording's
  // replies, read field by field.
  const std::optional<double> parsed = SpoolServiceDate::parse(*value);
  if (!parsed) refuse();
  return *parsed;
}

std::int64_t wholeNumber(const nlohmann::json& session, std::string_view key) {
  // Zero passes this range. The refusal of generation 0 that the tests expect comes later, from
  // the authorization's constructor.
  const auto value = integer(member(session, key), 0, kMaxSafeInteger);
  if (!value) refuse();
  return *value;
}

}  // namespace

SpoolRetentionAuthorization CaptureSessionSpoolAuthorization::make(const nlohmann::json& session,
                                                                   const std::string& sessionID,
                                                                   const std::string& meetingID,
                                                                   double sent, bool finalized) {
  const std::string* id = text(session, "id");
  // Compared as text, so an id that differs only in letter case is refused.
  if (!id || *id != sessionID) refuse();
  const std::string* meeting = text(session, "meeting_id");
  if (!meeting || *meeting != meetingID) refuse();
  const std::optional<crypto::UUID> uuid = crypto::UUID::parse(sessionID);
  if (!uuid) refuse();
  const double serverNow = date(session, "server_now");
  const double expiry = date(session, finalized ? "retention_until" : "lease_expires_at");
  const std::string* state = text(session, "state");
  const bool stateFits =
      state && (finalized ? (*state == "ENDED" || *state == "ENDED_ABNORMAL") : *state == "ACTIVE");
  if (!stateFits) refuse();
  // Only the lease expiry gets the extra span; "retention_until" is already the final limit.
  const double expiresAt = finalized ? expiry : expiry + activeRetentionSpan;
  const std::int64_t generation = wholeNumber(session, "capture_generation");
  const std::int64_t leaseVersion = wholeNumber(session, "lease_version");
  return SpoolRetentionAuthorization(*uuid, serverNow, expiresAt, sent, finalized, generation,
                                     leaseVersion);
}

}  // namespace norvale
