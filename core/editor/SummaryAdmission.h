#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The editor's grant of its document to one summary operation: the
// operation, the editor session, the note's revision and the page's local
// revision when admitted. A plain value.
struct SummaryAdmission {
  std::string operation;
  std::string session;
  std::int64_t revision = 0;
  std::int64_t localRevision = 0;

  bool operator==(const SummaryAdmission&) const = default;
};

}  // namespace norvale
