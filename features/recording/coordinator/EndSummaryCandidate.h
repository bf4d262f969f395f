#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/crypto/UUID.h"

namespace norvale {

// One summary offered for writing into the note when a recording ends: the
// job, its candidate, the note revision the candidate was made for, whether
// the user asked for it, the editor input that fed it, and a ticket made new
// for every offer (two offers are the same only when their tickets are). A
// plain value; main thread.
struct EndSummaryCandidate {
  std::string jobID;
  std::string candidateID;
  std::int64_t expectedRevision = 0;
  bool explicitlyRequested = false;
  std::optional<std::string> inputOperation;
  crypto::UUID ticket = crypto::UUID::random();
};

}  // namespace norvale
