#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

struct AccountState;

// What the chat and note-rewrite environments capture of the account's
// session to tell later whether it is still the same one.

// The serial of the account's client; none without a client.
std::optional<std::uint64_t> accountClientSerial(const AccountState& account);

// The text form of the client's session lifetime; none without a client.
std::optional<std::string> accountSessionLifetime(const AccountState& account);

}  // namespace norvale
