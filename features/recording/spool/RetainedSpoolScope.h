#pragma once

#include <string>
#include <string_view>

namespace norvale {

// Binds spools to one service origin and one signed-in user: a spool written
// under one scope is never opened under another. Only the hash is kept. An
// immutable value; any thread.
class RetainedSpoolScope {
 public:
  // From a client's device scope key: the service origin, "|" and the user's
  // id as a lower-case canonical UUID. Throws AudioCaptureFailure(invalidState)
  // unless the origin is "https" (any host) or "http" on 127.0.0.1, without
  // user information, query, fragment or a path other than "/", with a port
  // (when given) in 1...65535. The origin is compared in its canonical form:
  // lower case, default port dropped, no trailing slash.
  explicit RetainedSpoolScope(std::string_view deviceScopeKey);

  // A scope of a known hash (64 lower-case hexadecimal digits), as read back
  // from a spool; tests and discovery use it.
  static RetainedSpoolScope fromHash(std::string hash);

  const std::string& hash() const { return hash_; }

  bool operator==(const RetainedSpoolScope& other) const { return hash_ == other.hash_; }

 private:
  RetainedSpoolScope() = default;

  std::string hash_;
};

}  // namespace norvale
