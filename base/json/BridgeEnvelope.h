#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace norvale {

// The envelope every command a page posts arrives in:
// {"protocol_version":1,"nonce","seq","context_epoch","action","payload"},
// those keys and no others. What the action's payload must hold is the
// receiving validator's business.
struct BridgeEnvelope {
  std::int64_t seq = 0;
  std::int64_t contextEpoch = 0;
  std::string action;
  nlohmann::json payload;  // an object

  // Takes apart `envelope` (already parsed strictly) for the page that holds
  // `nonce` and last had `lastSequence` admitted. Throws BridgeFailure
  // (badFrame) for a wrong shape or version, another page's nonce, a
  // sequence number that does not move on, or an epoch that is not a
  // positive safe integer.
  static BridgeEnvelope read(nlohmann::json envelope, std::string_view nonce,
                             std::int64_t lastSequence);
};

}  // namespace norvale
