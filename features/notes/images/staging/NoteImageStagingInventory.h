#pragma once

#include <cstdint>

namespace norvale {

// What one account holds in the staging store: distinct (workspace, note,
// intent) triples, bytes of all files, and temporary files left behind.
struct NoteImageStagingInventory {
  std::int64_t logicalIntents = 0;
  std::int64_t actualBytes = 0;
  std::int64_t quarantinedFiles = 0;

  bool operator==(const NoteImageStagingInventory&) const = default;
};

}  // namespace norvale
