#pragma once

#include <functional>
#include <string>

#include "features/session/rules/KeychainFixtureStore.h"

namespace norvale {

// The secret-store round trip of the self-test launch mode: over two empty
// items (a spool key and a refresh token) it creates, reads back, checks
// that a second create is refused, rotates and removes fictional values,
// and reports how far it got. It touches no item that existed before it
// started: when one exists it does nothing at all.
//
// Stateless; runs synchronously on the calling thread. Every error of the
// callbacks is caught and becomes part of the result.
class KeychainFixtureProbe {
 public:
  struct Result {
    std::string status;   // "PASS", "FAILED_KEYCHAIN_ROUNDTRIP", "FAILED_KEYCHAIN_CLEANUP"
    std::string cleanup;  // "PASS", "NOT_RUN", "FAILED"

    bool operator==(const Result&) const = default;
  };

  // `rotateRefresh` replaces the value of the existing refresh item.
  static Result run(const KeychainFixtureStore& spool, const KeychainFixtureStore& refresh,
                    const std::function<void(const KeychainFixtureStore::Bytes&)>& rotateRefresh);
};

}  // namespace norvale
