#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// The session's service reachability as the rest of the application sees
// it: the state the shell shows, the user's retry, and the outcome of calls
// made elsewhere (the home list's reads). The note documents' connection
// recovery keeps the one tracker behind it and makes, binds and retires it;
// while none is bound every step here does nothing and the state is
// neutral.
//
// Main thread only; every call returns at once and never throws.
class ServiceReachability {
 public:
  virtual ~ServiceReachability() = default;

  // What stands for `connectionSnapshot()` while it stays the same: the
  // tracker's number, and whether a retry is possible (which also asks
  // whether its binding is still live, a thing the number cannot follow).
  struct ConnectionNumber {
    std::uint64_t revision = 0;
    bool canRetry = false;
    bool operator==(const ConnectionNumber&) const = default;
  };

  // The shell's "connectionState".
  virtual nlohmann::json connectionSnapshot() const = 0;
  // None while no tracker is bound (the state is then neutral).
  virtual std::optional<ConnectionNumber> connectionNumber() const = 0;
  // The user asks for a new attempt; `epoch` is the one the page showed.
  virtual void retryConnection(std::int64_t epoch) = 0;
  // A service call was answered.
  virtual void connectionObservedSuccess() = 0;
  // A service call failed.
  virtual void connectionUnavailable(std::exception_ptr error) = 0;
};

}  // namespace norvale
