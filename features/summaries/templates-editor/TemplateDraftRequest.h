#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The one write a template draft may have pending at the service, kept byte
// for byte so that a draft reopened after a crash re-sends exactly what may
// already have arrived (same body, same idempotency key). Whether it fits its
// record is TemplateDraftRecord::validate's to say. A plain value.
struct TemplateDraftRequest {
  // Without a kind, "POST" makes "CREATE" and every other method "UPDATE",
  // a DELETE included: a deletion must always name its kind.
  TemplateDraftRequest(std::string method, std::string path, std::string body, std::string key,
                       std::int64_t submittedSeq, std::int64_t baseVersion,
                       std::optional<std::string> kind = {},
                       std::optional<std::string> confirmationId = {});

  std::string method;
  std::string path;
  std::string body;  // the exact canonical JSON bytes sent
  std::string key;   // idempotency key, lower-case UUID text
  std::int64_t submittedSeq = 0;
  std::int64_t baseVersion = 0;
  std::optional<std::string> kind;            // "CREATE", "UPDATE", "COPY" or "DELETE"
  std::optional<std::string> confirmationId;  // deletions only

  // The effective kind: `kind`, else by method as the constructor defaults
  // (only records of the first format store a request without one).
  std::string operation() const;

  // The stored coding; "body" as padded standard Base64, "kind" and
  // "confirmationId" left out when absent. Reading checks presence and
  // types only, applies no default, and throws TemplateDraftFailure(invalid).
  nlohmann::json stored() const;
  static TemplateDraftRequest fromStored(const nlohmann::json& stored);

  bool operator==(const TemplateDraftRequest& other) const;

 private:
  TemplateDraftRequest() = default;
};

}  // namespace norvale
