#pragma once

#include <stdexcept>
#include <string>

namespace norvale {

// The system refused to open the loopback listener (no free port, no
// loopback interface, out of descriptors). `what()` holds the system's own
// text, for logs only.
class LoopbackListenerError : public std::runtime_error {
 public:
  explicit LoopbackListenerError(const std::string& detail) : std::runtime_error(detail) {}
};

}  // namespace norvale
