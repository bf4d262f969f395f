#pragma once

#include <string>

namespace norvale {

// The identity one pane document is bound to: two fresh lower-case UUIDs and
// a 32-byte nonce in lower-case hex. A pane host makes a new one for every
// document it loads and admits only messages that carry these values back.
//
// Made only from the secure random source: when it fails, construction
// throws crypto::CryptoError and no binding exists.
class Binding {
 public:
  Binding();

  const std::string& sessionID() const { return sessionID_; }
  const std::string& handle() const { return handle_; }
  const std::string& nonce() const { return nonce_; }

  bool operator==(const Binding&) const = default;

 private:
  std::string sessionID_;
  std::string handle_;
  std::string nonce_;
};

}  // namespace norvale
