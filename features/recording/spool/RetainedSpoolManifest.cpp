/*
 * Converts one spool manifest between its struct and compact JSON. Decoding checks size and syntax
 * first, then each key and its type, and builds the value last, so a caller gets a whole record or
 * a failure, never a partly filled one.
 */
#include "features/recording/spool/RetainedSpoolManifest.h"

#include <nlohmann/json.hpp>

#include "base/json/StrictJSON.h"
#include "features/recording/spool/SpoolFailures.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::unreadable;

}  // namespace

std::string RetainedSpoolManifest::encode() const {
  nlohmann::json object{
      {"sessionID", sessionID.uppercaseString()},
      {"expiresAt", expiresAt},
      {"finalized", finalized},
  };
  // An absent hash leaves the key out rather than writing null, because decode refuses a
  // "scopeHash" that is present but not a string.
  if (scopeHash) object["scopeHash"] = *scopeHash;
  return object.dump();
}

RetainedSpoolManifest RetainedSpoolManifest::decode(std::span<const std::uint8_t> bytes) {
  nlohmann::json object;
  try {
    object = StrictJSON::parse(bytes, maximumBytes);
  } catch (...) {
    // Any parse failure is the one "unreadable manifest" refusal.
    unreadable();
  }
  if (!object.is_object()) unreadable();
  const auto session = object.find("sessionID");
  const auto expires = object.find("expiresAt");
  const auto finalized = object.find("finalized");
  // Each end() test stands before the type test of the same key, since an end iterator must not be
  // dereferenced. is_number admits integers too, so 800000000 and 800000000.5 both read as a
  // double.
  if (session == object.end() || !session->is_string() || expires == object.end() ||
      !expires->is_number() || finalized == object.end() || !finalized->is_boolean()) {
    unreadable();
  }
  const auto sessionID = crypto::UUID::parse(session->get_ref<const std::string&>());
  if (!sessionID) unreadable();
  std::optional<std::string> scopeHash;
  if (const auto hash = object.find("scopeHash"); hash != object.end()) {
    if (!hash->is_string()) unreadable();
    scopeHash = hash->get<std::string>();
  }
  return RetainedSpoolManifest{*sessionID, expires->get<double>(), finalized->get<bool>(),
                               std::move(scopeHash)};
}

}  // namespace norvale
