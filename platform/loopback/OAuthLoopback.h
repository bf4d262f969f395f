#pragma once

#include <cstdint>
#include <string>

namespace norvale {

template <class T>
class Task;

// The callback listener of one browser login: opens a port on the loopback
// address, waits for the browser's redirect that carries the expected flow
// id, and hands over its one-time code. The login flow sees only this
// interface, so it can run against a fake in tests and never includes the
// network library.
//
// Main thread only. One object serves one login attempt.
class OAuthLoopback {
 public:
  virtual ~OAuthLoopback() = default;

  // Opens the listener on 127.0.0.1 and gives its port.
  virtual Task<std::uint16_t> start() = 0;
  // Sets the flow id that a callback must carry.
  virtual void expect(std::string flowID) = 0;
  // Waits for the first accepted callback and gives its code.
  virtual Task<std::string> receive() = 0;
  // Stops the listener; a waiting or later receive() fails with
  // LoopbackFailure(cancelled), or with the first failure recorded, unless a
  // code was already accepted, which it still gives.
  virtual void cancel() = 0;
};

}  // namespace norvale
