#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/sharing/rules/PublicLinkAudience.h"

namespace norvale {

// A note's public link as the service last confirmed it. `version` 0 with
// no id is a link never made.
struct PublicLinkState {
  std::optional<crypto::UUID> id;
  PublicLinkAudience audience = PublicLinkAudience::privateOnly;
  std::int64_t version = 0;
  std::optional<std::string> url;
};

// One requested change of the audience, resent unchanged (same key) until
// its outcome is known.
struct PublicLinkIntent {
  std::optional<crypto::UUID> id;
  PublicLinkAudience audience;
  std::int64_t version;  // the version the change expects
  std::string key;       // idempotency key, lower-case UUID text

  // {"audience", "expected_version"}.
  nlohmann::json body() const;
};

// What the public link exchanges with the service. Pure; every broken rule
// throws PublicLinkInvalid(response).
namespace PublicLinkWire {

inline constexpr std::size_t maxLinkBytes = 2048;

// "/v1/meetings/" + the meeting id unchanged + "/public-link".
std::string path(std::string_view meetingID);

// A reply of a read (`mutation` false) or a change (true): exactly id, url,
// version and audience, consistent with one another; a url only as a share
// link of one of `linkOrigins`.
PublicLinkState parse(const nlohmann::json& reply, bool mutation,
                      const std::vector<std::string>& linkOrigins);

// The share link `url` is exactly an origin of `linkOrigins`, "/share#token="
// and 43 URL-safe base64 characters.
bool shareLink(std::string_view url, const std::vector<std::string>& linkOrigins);

// A change's reply that confirms `intent`: parsed as a mutation, one version
// later, the requested audience, and the same id when the intent had one.
PublicLinkState acceptChange(const nlohmann::json& reply, const PublicLinkIntent& intent,
                             const std::vector<std::string>& linkOrigins);

}  // namespace PublicLinkWire
}  // namespace norvale
