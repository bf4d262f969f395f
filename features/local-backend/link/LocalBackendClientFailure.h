#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The client side's own failures. `unconfirmed`: the agent may or may not
// have acted (ask for the status again); `invalidReply`: the bytes handed to
// the transport were not a request; `closed`: there is no client to ask;
// `overCapacity`: declared, raised by nothing.
class LocalBackendClientFailure : public std::exception {
 public:
  enum class Kind { unconfirmed, invalidReply, closed, overCapacity };

  explicit LocalBackendClientFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  std::string_view code() const;
  const char* what() const noexcept override;
  bool operator==(const LocalBackendClientFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
