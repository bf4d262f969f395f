/*
 * Turns an editor's save request into fixed bytes with a digest, and later judges the notes that
 * come back against the revisions that request was based on. The public constructor runs check()
 * first and hands its outcome to the private one, so a refused request never becomes an object.
 * request() then works from the stored bytes alone, and validResult() and savedResult() from the
 * owner and the base revisions.
 */
#include "features/notes/document/rules/NoteSaveEnvelope.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/crypto/Sha256.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/session/http/ServicePath.h"

namespace norvale {

namespace {

[[noreturn]] void refuse() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

// A missing key, a fraction, a negative number and 2^53 are all refused alike; 0 is a valid base.
std::int64_t revisionOf(const nlohmann::json& body, std::string_view key) {
  const std::optional<std::int64_t> value = integer(member(body, key), 0, kMaxSafeInteger);
  if (!value) refuse();
  return *value;
}

}  // namespace

NoteSaveEnvelope::Checked NoteSaveEnvelope::check(const nlohmann::json& request,
                                                  const std::string& editID,
                                                  std::int64_t localRevision,
                                                  const std::string& operation) {
  if (!ServicePath::canonicalID(operation)) refuse();
  if (!ServicePath::canonicalID(editID)) refuse();
  // The revision is shown in the recovery notice, whose slot takes 0 ... 2^53 - 1.
  if (localRevision < 0 || localRevision > kMaxSafeInteger) refuse();
  // The exact key set is settled first, which is why at("block_operations") further down cannot
  // miss.
  if (!keys(request, {"base_revision", "base_order_version", "block_operations"})) refuse();
  Checked checked{
      revisionOf(request, "base_revision"), revisionOf(request, "base_order_version"), {}};
  const nlohmann::json& operations = request.at("block_operations");
  if (!operations.is_array() || operations.empty() || operations.size() > kMaximumOperations) {
    refuse();
  }
  for (const nlohmann::json& entry : operations) {
    if (!entry.is_object()) refuse();
  }
  checked.data = canonicalJSONData(request);
  if (checked.data.size() > kBodyLimit) refuse();
  // The parsed value is dropped. The call proves now, under the limit request() also uses, that
  // the stored bytes can be read back, so the failure comes at construction and not at the send.
  StrictJSON::parse(checked.data, kBodyLimit);
  return checked;
}

NoteSaveEnvelope::NoteSaveEnvelope(const nlohmann::json& request, std::string editID,
                                   std::int64_t localRevision, NoteSaveRecoveryOwner owner,
                                   std::string operation)
    // Copies, not moves: the order in which arguments are made is unspecified,
    // and check() must see the caller's values.
    : NoteSaveEnvelope(check(request, editID, localRevision, operation), editID, localRevision,
                       owner, operation) {}

// The digest is taken from *requestData_, so requestData_ must stay declared before
// requestSHA256_: members are initialised in declaration order.
NoteSaveEnvelope::NoteSaveEnvelope(Checked checked, std::string editID, std::int64_t localRevision,
                                   NoteSaveRecoveryOwner owner, std::string operation)
    : operation_(std::move(operation)),
      editID_(std::move(editID)),
      localRevision_(localRevision),
      owner_(std::move(owner)),
      baseRevision_(checked.baseRevision),
      baseOrderVersion_(checked.baseOrderVersion),
      requestData_(std::make_shared<const std::string>(std::move(checked.data))),
      requestSHA256_(crypto::sha256Hex(*requestData_)) {}

nlohmann::json NoteSaveEnvelope::request() const {
  // The digest is compared before parsing, because changed bytes could still be valid JSON and
  // would otherwise go out as a different edit.
  if (crypto::sha256Hex(*requestData_) != requestSHA256_) refuse();
  nlohmann::json body = StrictJSON::parse(*requestData_, kBodyLimit);
  if (!body.is_object()) refuse();
  return body;
}

bool NoteSaveEnvelope::validResult(const nlohmann::json& result) const {
  return NoteReplyRules::acceptableNote(result, owner_.meetingID, rawValue(owner_.kind),
                                        baseRevision_, baseOrderVersion_);
}

// With base revision 4, a reply at revision 4 passes validResult() but not this; revision 5 passes
// both, given an order version not below the base.
bool NoteSaveEnvelope::savedResult(const nlohmann::json& result) const {
  if (!validResult(result)) return false;
  const std::optional<std::int64_t> revision =
      integer(member(result, "revision"), 0, kMaxSafeInteger);
  return revision && *revision > baseRevision_;
}

// Builds a new string instead of writing into the shared one, so copies of this envelope keep the
// intact bytes. Flipping the lowest bit guarantees a different byte. `offset` must be less than
// the body's length.
void NoteSaveEnvelope::corruptRequestDataForTesting(std::size_t offset) {
  std::string copy = *requestData_;
  copy[offset] = static_cast<char>(copy[offset] ^ 0x01);
  requestData_ = std::make_shared<const std::string>(std::move(copy));
}

}  // namespace norvale
