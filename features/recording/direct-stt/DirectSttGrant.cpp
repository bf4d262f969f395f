/*
 * Turns the service's reply into a grant, or refuses it with one kind of failure whichever member
 * is wrong. Validation reads through references into the reply, and the secrets are copied into a
 * grant only after the scalar members have passed. Assignment and destruction wipe the proof and
 * token through wipeSecret(), which the final buffer uses too.
 */
#include "features/recording/direct-stt/DirectSttGrant.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

[[noreturn]] void refuseGrant() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
}

// The text member `key`; a reply without it is refused.
const std::string& requiredText(const nlohmann::json& reply, std::string_view key) {
  const std::string* text = stringAt(reply, key);
  if (text == nullptr) refuseGrant();
  return *text;
}

const std::string& boundedString(const nlohmann::json& reply, std::string_view key,
                                 std::size_t maximumBytes) {
  const std::string& text = requiredText(reply, key);
  if (text.empty() || text.size() > maximumBytes) refuseGrant();
  return text;
}

}  // namespace

void wipeSecret(std::string& secret) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be released.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

DirectSttGrant& DirectSttGrant::operator=(const DirectSttGrant& other) {
  // Without this test, self-assignment would wipe the secrets before copying them.
  if (this == &other) return *this;
  wipeSecret(proof);
  wipeSecret(token);
  id = other.id;
  proof = other.proof;
  token = other.token;
  language = other.language;
  terms = other.terms;
  openUntil = other.openUntil;
  return *this;
}

DirectSttGrant::~DirectSttGrant() {
  wipeSecret(proof);
  wipeSecret(token);
}

DirectSttGrant DirectSttGrant::fromReply(const nlohmann::json& reply, std::string_view session,
                                         std::int64_t generation, Nanoseconds sentAt) {
  if (!reply.is_object()) refuseGrant();
  if (requiredText(reply, "session_id") != session) refuseGrant();
  // The lower bound of 1 means a caller passing generation 0 is always refused, even if the reply
  // says 0 as well.
  const std::optional<std::int64_t> replyGeneration =
      integer(member(reply, "capture_generation"), 1, kMaxSafeInteger);
  if (!replyGeneration || *replyGeneration != generation) refuseGrant();
  const std::string& id = requiredText(reply, "grant_id");
  if (!crypto::UUID::isCanonical(id)) refuseGrant();
  const std::string& proof = boundedString(reply, "grant_proof", 4096);
  const std::string& token = boundedString(reply, "access_token", 16384);
  const std::optional<std::int64_t> expiresIn =
      integer(member(reply, "expires_in"), 1, kMaxSafeInteger);
  if (!expiresIn || *expiresIn > 30) refuseGrant();
  const std::string& language = requiredText(reply, "language");
  if (language != "ja" && language != "en" && language != "multi") refuseGrant();
  const nlohmann::json* terms = member(reply, "terms");
  if (!terms || !terms->is_array() || terms->size() > 80) refuseGrant();

  DirectSttGrant grant;
  grant.id = id;
  grant.proof = proof;
  grant.token = token;
  grant.language = language;
  for (const nlohmann::json& term : *terms) {
    // A refusal here leaves a half-filled grant behind; its destructor wipes the proof and token
    // already copied.
    if (!term.is_string()) refuseGrant();
    grant.terms.push_back(term.get<std::string>());
  }
  // Counting from the time of sending charges the round trip to the grant. Sent at 100 s with 30 s
  // to live, it is open until 128 s; with 1 s, the difference of -1 is raised to 0 and it is open
  // until 100 s.
  grant.openUntil = sentAt + std::chrono::seconds(std::max<std::int64_t>(0, *expiresIn - 2));
  return grant;
}

}  // namespace norvale
