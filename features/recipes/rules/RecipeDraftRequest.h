#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/recipes/rules/RecipeDraftFields.h"

namespace norvale {

// The one request a draft may have pending at the service, kept byte for
// byte so that a draft reopened after a crash re-sends exactly what may
// already have arrived (same body, same idempotency key). Whether it fits
// its record is RecipeDraftRecord::validate's to say. A plain value.
struct RecipeDraftRequest {
  std::string operation;  // "CREATE", "UPDATE", "COPY" or "DELETE"
  std::string method;
  std::string path;
  std::string body;  // the exact JSON bytes sent
  std::string key;   // idempotency key, lower-case UUID text
  std::int64_t submittedSeq = 0;
  std::int64_t baseVersion = 0;
  RecipeDraftFields submittedFields;
  std::optional<std::string> confirmationId;  // deletions only

  // The stored coding; "body" as padded standard Base64. Reading checks
  // presence and types only and throws RecipeDraftFailure(invalid).
  nlohmann::json stored() const;
  static RecipeDraftRequest fromStored(const nlohmann::json& stored);

  bool operator==(const RecipeDraftRequest& other) const;
};

}  // namespace norvale
