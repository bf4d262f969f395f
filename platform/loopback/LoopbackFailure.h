#pragma once

#include <exception>

namespace norvale {

// Why the callback listener stopped, or refused to start, other than the
// system refusing the socket (LoopbackListenerError). The login reports each
// as the matching OAuthFailure. A plain value; may cross threads.
class LoopbackFailure : public std::exception {
 public:
  enum class Kind {
    configuration,  // started twice, or the system gave a port below 1024
    cancelled,      // cancel() was called, or the listener is gone
    expired,        // the listener's waiting time ran out
  };

  explicit LoopbackFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return "loopback listener failed"; }
  bool operator==(const LoopbackFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
