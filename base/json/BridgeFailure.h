#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why a pane message was refused. Each pane host turns it into its own
// user-facing text; the failure itself carries none.
class BridgeFailure : public std::exception {
 public:
  enum class Kind {
    badFrame,     // breaks its shape or value rules, every strict-scanner refusal included
    badSequence,  // not the next sequence number, or a repeat that differs from the first
    badTransfer,  // a chunked transfer that breaks its rules
    notReady,     // arrived while its receiver was not ready for it
    rateLimit,    // more messages than the bridge's rate allows
  };

  explicit BridgeFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "BAD_FRAME", "BAD_SEQUENCE", "BAD_TRANSFER", "NOT_READY", "RATE_LIMIT"
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const BridgeFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
