#pragma once

#include <cstdint>

#include "base/crypto/UUID.h"

namespace norvale {

// One audio source's numbering on the current capture socket connection:
// the capture segment it is sending, the connection generation its frames
// are numbered in and the sequence of its next frame. A plain value.
struct StreamSourceConnection {
  crypto::UUID segment;
  std::int64_t generation = 0;
  std::int64_t nextSequence = 0;
};

}  // namespace norvale
