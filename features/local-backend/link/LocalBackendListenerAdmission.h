#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/crypto/UUID.h"

namespace norvale {

// Which connections and requests the listener lets in: at most eight
// connections, eight requests in progress, one per connection. Thread-safe
// (one lock; it never calls out while holding it).
class LocalBackendListenerAdmission {
 public:
  using ID = std::array<std::uint8_t, 16>;

  // A fresh connection id, or nothing when eight are admitted.
  std::optional<ID> connect();
  // A request token, or nothing for an unknown or busy connection or when
  // eight requests are in progress.
  std::optional<ID> begin(const ID& connection);
  // True only when the request is still this connection's current one on a
  // still-admitted connection; the token ends either way.
  bool finish(const ID& connection, const ID& request);
  // The connection leaves; its request in progress stays until its finish.
  void disconnect(const ID& connection);
  std::pair<std::size_t, std::size_t> counts() const;

 private:
  mutable std::mutex mutex_;
  std::map<ID, std::optional<ID>> connections_;
  std::map<ID, ID> activeRequests_;
};

}  // namespace norvale
