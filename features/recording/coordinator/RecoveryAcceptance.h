#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace norvale {

// What the service took of a recovery request for unsent audio: the
// recovery the chunks are then sent under, and the chunks it accepted, in
// the order it named them.
struct RecoveryAcceptance {
  std::string recoveryID;
  std::vector<std::uint64_t> accepted;

  // Reads the service's reply to announcing the chunks `announced` of the
  // capture session `sessionID`. The service must take exactly what was
  // announced before anything is sent, and the recovery id reaches a path,
  // so it must be a strict, hyphenated UUID. Throws
  // AudioCaptureFailure(invalidReceipt) otherwise.
  static RecoveryAcceptance read(const nlohmann::json& reply, const std::string& sessionID,
                                 const std::vector<std::uint64_t>& announced);
};

}  // namespace norvale
