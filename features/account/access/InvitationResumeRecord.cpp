/*
 * Turns the record into canonical JSON bytes and back, and checks its time relations. encoded()
 * writes whatever the fields hold; decode() is where shape, scope, token, identifiers and times
 * are checked, so passing an encoding through decode() shows that it can be read back. decode()
 * never looks at the real clock, so whoever reads a record must still call valid() with the
 * current time.
 */
#include "features/account/access/InvitationResumeRecord.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/account/access/InvitationResumeFailure.h"
#include "features/account/access/InvitationToken.h"

namespace norvale {

namespace {

// Both limits are seconds counted from issuedAt: a record issued at 1700000000 may set its resend
// time up to 1700000060 and its expiry up to 1700000600.
constexpr double kResendWindow = 60;
constexpr double kValidity = 600;

[[noreturn]] void invalid() {
  throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidRecord);
}

// The returned reference points into `object`, which must outlive it.
const std::string& text(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) invalid();
  return value->get_ref<const std::string&>();
}

double seconds(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_number()) invalid();
  const double number = value->get<double>();
  if (!std::isfinite(number)) invalid();
  return number;
}

// decode() compares against these same two literals, so a change here must be made there too.
std::string_view phaseText(InvitationResumeRecord::Phase phase) {
  return phase == InvitationResumeRecord::Phase::code ? "CODE" : "VERIFIED_AWAITING_ACCEPT";
}

}  // namespace

bool InvitationResumeRecord::valid(double now) const {
  if (!std::isfinite(now) || !std::isfinite(issuedAt) || !std::isfinite(expiresAt) ||
      !std::isfinite(resendAt))
    return false;
  // Issue lies inside the window and expiry outside it; a clock set back before issuedAt refuses
  // the record as well.
  return issuedAt <= resendAt && resendAt <= issuedAt + kResendWindow && issuedAt < expiresAt &&
         expiresAt - issuedAt <= kValidity && issuedAt <= now && now < expiresAt;
}

std::vector<std::uint8_t> InvitationResumeRecord::encoded() const {
  nlohmann::json object = {{"version", 1},           {"origin", origin},
                           {"actor", actor},         {"token", token},
                           {"challenge", challenge}, {"phase", phaseText(phase)},
                           {"issued_at", issuedAt},  {"expires_at", expiresAt},
                           {"resend_at", resendAt},  {"accept_key", acceptKey}};
  const std::string data = canonicalJSONData(object);
  return {data.begin(), data.end()};
}

InvitationResumeRecord InvitationResumeRecord::decode(std::string_view data,
                                                      std::string_view origin,
                                                      std::string_view actor) {
  const nlohmann::json object = StrictJSON::parse(data, kLimit);
  if (!keys(object, {"version", "origin", "actor", "token", "challenge", "phase", "issued_at",
                     "expires_at", "resend_at", "accept_key"}))
    invalid();
  if (!integer(member(object, "version"), 1, 1)) invalid();
  InvitationResumeRecord record;
  record.origin = text(object, "origin");
  record.actor = text(object, "actor");
  // Scope is compared exactly, so bytes saved for another origin or actor are not returned as this
  // one's record.
  if (record.origin != origin || record.actor != actor) invalid();
  record.token = text(object, "token");
  if (!InvitationToken::valid(record.token)) invalid();
  record.challenge = text(object, "challenge");
  record.acceptKey = text(object, "accept_key");
  if (!crypto::UUID::isCanonical(record.challenge) || !crypto::UUID::isCanonical(record.acceptKey))
    invalid();
  const std::string& phase = text(object, "phase");
  if (phase == "CODE") {
    record.phase = Phase::code;
  } else if (phase == "VERIFIED_AWAITING_ACCEPT") {
    record.phase = Phase::verified;
  } else {
    invalid();
  }
  record.issuedAt = seconds(object, "issued_at");
  record.expiresAt = seconds(object, "expires_at");
  record.resendAt = seconds(object, "resend_at");
  // With `now` set to issuedAt only the record's own times are judged against each other, so a
  // record that has since expired still decodes.
  if (!record.valid(record.issuedAt)) invalid();
  return record;
}

}  // namespace norvale
