#pragma once

#include <cstddef>

#include "features/session/rules/SessionFailure.h"

// Rules the launch configuration readers share.
namespace norvale::launch {

// The longest origin text a configuration may name.
inline constexpr std::size_t kMaxOriginBytes = 2048;

[[noreturn]] inline void refuse() {
  throw SessionFailure(SessionFailure::Kind::invalidConfiguration);
}

}  // namespace norvale::launch
