/*
 * Builds, stores, reads and compares the one write a draft may have pending. New requests go
 * through the public constructor, which settles the kind; stored ones go through fromStored, which
 * leaves an absent kind absent so that operation() can work it out when asked. The body is handled
 * as bytes throughout, while the other strings are compared as Unicode text.
 */
#include "features/summaries/templates-editor/TemplateDraftRequest.h"

#include <nlohmann/json.hpp>

#include "base/crypto/Base64.h"
#include "features/drafts/rules/DraftText.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftStoredValues.h"

namespace norvale {

namespace {

// Two absent values are equal, and one absent value differs from any present one. The text is
// dereferenced only when both are there.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || sameUnicodeText(*a, *b));
}

// An absent value is not an error, but one of another type is refused as invalid.
std::optional<std::string> optionalText(const nlohmann::json& stored, std::string_view key) {
  const nlohmann::json* value = TemplateDraftStored::optional(stored, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
  return value->get<std::string>();
}

}  // namespace

TemplateDraftRequest::TemplateDraftRequest(std::string method, std::string path, std::string body,
                                           std::string key, std::int64_t submittedSeq,
                                           std::int64_t baseVersion,
                                           std::optional<std::string> kind,
                                           std::optional<std::string> confirmationId)
    : method(std::move(method)),
      path(std::move(path)),
      body(std::move(body)),
      key(std::move(key)),
      submittedSeq(submittedSeq),
      baseVersion(baseVersion),
      kind(std::move(kind)),
      confirmationId(std::move(confirmationId)) {
  // `this->` matters: the parameters of the same names have been moved from by now, so the members
  // must be read instead.
  if (!this->kind) this->kind = this->method == "POST" ? "CREATE" : "UPDATE";
}

std::string TemplateDraftRequest::operation() const {
  if (kind) return *kind;
  return method == "POST" ? "CREATE" : "UPDATE";
}

nlohmann::json TemplateDraftRequest::stored() const {
  // The body goes into the JSON as Base64 so that its exact bytes survive the round trip: "{}" is
  // stored as "e30=".
  nlohmann::json out{{"method", method},
                     {"path", path},
                     {"body", crypto::base64(body)},
                     {"key", key},
                     {"submittedSeq", submittedSeq},
                     {"baseVersion", baseVersion}};
  if (kind) out["kind"] = *kind;
  if (confirmationId) out["confirmationId"] = *confirmationId;
  return out;
}

TemplateDraftRequest TemplateDraftRequest::fromStored(const nlohmann::json& stored) {
  using read = TemplateDraftStored;
  // The private default constructor skips the choice of a kind, so a stored request without one
  // can be told from one that names it.
  TemplateDraftRequest request;
  request.method = read::string(stored, "method");
  request.path = read::string(stored, "path");
  std::optional<std::vector<std::uint8_t>> body =
      crypto::base64DecodeStrict(read::string(stored, "body"));
  // Text that is not strict Base64 is refused rather than read in part, since the body must be
  // re-sent unchanged.
  if (!body) throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
  request.body.assign(body->begin(), body->end());
  request.key = read::string(stored, "key");
  request.submittedSeq = read::integer(stored, "submittedSeq");
  request.baseVersion = read::integer(stored, "baseVersion");
  request.kind = optionalText(stored, "kind");
  request.confirmationId = optionalText(stored, "confirmationId");
  return request;
}

bool TemplateDraftRequest::operator==(const TemplateDraftRequest& other) const {
  // Only the body is compared byte for byte: two spellings of the same JSON are different
  // requests.
  return sameUnicodeText(method, other.method) && sameUnicodeText(path, other.path) &&
         body == other.body && sameUnicodeText(key, other.key) &&
         submittedSeq == other.submittedSeq && baseVersion == other.baseVersion &&
         sameOptionalText(kind, other.kind) &&
         sameOptionalText(confirmationId, other.confirmationId);
}

}  // namespace norvale
