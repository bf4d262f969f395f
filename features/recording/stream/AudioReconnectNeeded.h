#pragma once

#include <exception>

namespace norvale {

// Thrown inside the recording flow to ask for a new capture socket instead
// of failing the recording: the retry rule always accepts it. No fields.
class AudioReconnectNeeded : public std::exception {
 public:
  const char* what() const noexcept override { return "audio reconnect needed"; }
};

}  // namespace norvale
