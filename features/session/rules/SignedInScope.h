#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

// Who the application was signed in as when a piece of work began: the
// serial of the service client, that client's session lifetime, the
// workspace and the user. Work captures one when it starts and, when its
// reply comes back, compares it with the scope of that moment in one call,
// so a reply meant for another client, an ended session, another workspace
// or another user is dropped instead of applied.
//
// Equality is the whole scope. The named comparisons are for work that
// deliberately outlives part of it (a refreshed session's reply, a draft
// that belongs to the user wherever it is shown); each says which fields it
// leaves out. A plain value; any thread.
struct SignedInScope {
  std::uint64_t clientSerial = 0;                 // APIClient::serial(); no client has 0
  std::optional<NativeSessionLifetime> lifetime;  // none without a client
  std::string workspace;
  std::string user;  // a lower-case UUID

  bool operator==(const SignedInScope&) const = default;

  // The same client object, whatever its session, workspace or user now.
  bool sameClient(const SignedInScope& other) const { return clientSerial == other.clientSerial; }

  // The same client in the same session lifetime; workspace and user are
  // not compared (work that is the client's own, such as its connection).
  bool sameSession(const SignedInScope& other) const {
    return clientSerial == other.clientSerial && lifetime == other.lifetime;
  }

  // The same client, workspace and user; the client's session lifetime may
  // have moved on (a token refresh or a restart of the client's session
  // does not change whom a reply is for).
  bool sameSignIn(const SignedInScope& other) const {
    return clientSerial == other.clientSerial && sameAccount(other);
  }

  // The same client and workspace; the user is not compared (work keyed by
  // the workspace alone, such as a search of its notes).
  bool sameClientAndWorkspace(const SignedInScope& other) const {
    return clientSerial == other.clientSerial && workspace == other.workspace;
  }

  // The same workspace and user, through whichever client.
  bool sameAccount(const SignedInScope& other) const {
    return workspace == other.workspace && user == other.user;
  }
};

}  // namespace norvale
