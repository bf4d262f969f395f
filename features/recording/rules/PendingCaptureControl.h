#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// A capture control (PAUSE, RESUME or END) written, or about to be written,
// whose outcome the service has not confirmed. It keeps the idempotency key
// and the exact body bytes (canonical JSON) so that a retry repeats the first
// request byte for byte. A plain value owned by the recording coordinator.
struct PendingCaptureControl {
  std::string sessionID;
  std::string action;
  std::string key;
  std::string body;  // canonical JSON text of the request body

  PendingCaptureControl(std::string sessionID, std::string action, std::string key,
                        const nlohmann::json& body);
  nlohmann::json bodyValue() const;
  // The body's "summary_choice" is an object whose "mode" is "SKIP".
  bool skipsSummary() const;
  bool operator==(const PendingCaptureControl&) const = default;
};

}  // namespace norvale
