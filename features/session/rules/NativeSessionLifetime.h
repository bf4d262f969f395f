#pragma once

#include <cstdint>
#include <string>

#include "base/crypto/UUID.h"

namespace norvale {

// One lifetime of one session client: the client's fixed owner id and the
// generation (epoch) it was in. Work that uses the session captures it when
// it starts and drops its result when the client's current identity differs
// in either field. A plain value.
struct NativeSessionLifetime {
  crypto::UUID owner;
  std::int64_t generation = 0;

  bool operator==(const NativeSessionLifetime&) const = default;

  // "<owner in lower case>:<generation>", the form scope keys compare.
  std::string key() const { return owner.lowercaseString() + ":" + std::to_string(generation); }
};

}  // namespace norvale
