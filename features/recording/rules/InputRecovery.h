#pragma once

#include <optional>

#include "base/crypto/UUID.h"

namespace norvale {

// An input recovery or wake resumption of a recording in progress: `id`
// names it (work of a replaced recovery compares ids and falls silent), and
// `stopWithoutSummary` holds the choice of an END that arrived meanwhile, to
// be carried out once the sources are back. A plain value; main thread.
struct InputRecovery {
  crypto::UUID id;
  std::optional<bool> stopWithoutSummary;
};

}  // namespace norvale
