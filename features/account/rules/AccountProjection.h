#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "base/crypto/UUID.h"

namespace norvale {

// What the panes may show of the signed-in account: its display name and
// e-mail address, from the service's profile reply for the current user.
// Each profile load runs under a Ticket naming the load's generation and the
// acting user; a reply is taken only while its ticket is still current and
// only when it is well formed for that very user. A reply that fails its
// checks clears the projection.
//
// A plain value kept by the application; main thread. The reply is
// untrusted service data (already through the strict JSON parser).
class AccountProjection {
 public:
  struct Ticket {
    crypto::UUID generation;
    crypto::UUID actor;
    bool operator==(const Ticket&) const = default;
  };

  // Throws crypto::CryptoError only when the secure random source fails,
  // like every other mutation that draws a new generation.
  AccountProjection();

  // Forgets the actor and the account; every earlier ticket goes stale.
  void clear();
  // Starts a profile load for `actor`: drops the account and returns the
  // ticket the load's reply must come back with.
  Ticket begin(const crypto::UUID& actor);
  // Takes a reply under `ticket`. A stale ticket changes nothing and gives
  // false. A current ticket with a malformed reply, or one for another user,
  // clears the projection and gives false. The ticket stays current after a
  // taken reply, so a later reply under it is checked again.
  bool accept(const nlohmann::json& reply, const Ticket& ticket);
  // The load under `ticket` failed: clears the projection when the ticket is
  // current, else does nothing.
  void reject(const Ticket& ticket);

  // Nothing until a reply was taken; then exactly {"displayName", "email"},
  // each a string or null.
  const std::optional<nlohmann::json>& account() const { return account_; }

 private:
  void dropAll();

  crypto::UUID generation_;
  std::optional<crypto::UUID> actor_;
  std::optional<nlohmann::json> account_;
};

}  // namespace norvale
