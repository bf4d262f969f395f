/*
 * Turns a pending request into stored JSON and back, and compares two requests field by field.
 * stored() and fromStored() share their key names, so renaming a key on one side makes records
 * written earlier unreadable. The body travels as Base64 because a JSON string must hold valid
 * UTF-8, while the body has to come back with exactly the same bytes.
 */
#include "features/recipes/rules/RecipeDraftRequest.h"

#include <nlohmann/json.hpp>

#include "base/crypto/Base64.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftStoredValues.h"

namespace norvale {

nlohmann::json RecipeDraftRequest::stored() const {
  nlohmann::json out{{"operation", operation},
                     {"method", method},
                     {"path", path},
                     {"body", crypto::base64(body)},
                     {"key", key},
                     {"submittedSeq", submittedSeq},
                     {"baseVersion", baseVersion},
                     {"submittedFields", submittedFields.stored()}};
  // Without a confirmation the key is left out, not written as null.
  if (confirmationId) out["confirmationId"] = *confirmationId;
  return out;
}

RecipeDraftRequest RecipeDraftRequest::fromStored(const nlohmann::json& stored) {
  using read = RecipeDraftStored;
  RecipeDraftRequest request;
  request.operation = read::string(stored, "operation");
  request.method = read::string(stored, "method");
  request.path = read::string(stored, "path");
  std::optional<std::vector<std::uint8_t>> body =
      crypto::base64DecodeStrict(read::string(stored, "body"));
  // Text that does not decode strictly fails the whole read, so no request with a damaged body can
  // be sent again.
  if (!body) throw RecipeDraftFailure(RecipeDraftFailure::Kind::invalid);
  request.body.assign(body->begin(), body->end());
  request.key = read::string(stored, "key");
  request.submittedSeq = read::integer(stored, "submittedSeq");
  request.baseVersion = read::integer(stored, "baseVersion");
  request.submittedFields = RecipeDraftFields::fromStored(read::object(stored, "submittedFields"));
  // An id that is present must be a string; when none is found confirmationId stays empty.
  if (const nlohmann::json* confirmation = read::optional(stored, "confirmationId")) {
    if (!confirmation->is_string()) throw RecipeDraftFailure(RecipeDraftFailure::Kind::invalid);
    request.confirmationId = confirmation->get<std::string>();
  }
  return request;
}

bool RecipeDraftRequest::operator==(const RecipeDraftRequest& other) const {
  // The ids are dereferenced only after both are known to be present or both absent; two absent
  // ids count as equal.
  const bool sameConfirmation =
      confirmationId.has_value() == other.confirmationId.has_value() &&
      (!confirmationId || sameUnicodeText(*confirmationId, *other.confirmationId));
  // The body is compared byte for byte, the other texts through sameUnicodeText.
  return sameUnicodeText(operation, other.operation) && sameUnicodeText(method, other.method) &&
         sameUnicodeText(path, other.path) && body == other.body &&
         sameUnicodeText(key, other.key) && submittedSeq == other.submittedSeq &&
         baseVersion == other.baseVersion && submittedFields == other.submittedFields &&
         sameConfirmation;
}

}  // namespace norvale
