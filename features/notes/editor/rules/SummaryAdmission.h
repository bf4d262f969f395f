#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The editor's grant of its summary slot to one operation: the session, the
// note's revision and the page's local revision when it was granted. It
// stays valid only while the editor says it still owns it. A plain value.
struct SummaryAdmission {
  std::string operation;
  std::string session;
  std::int64_t revision = 0;
  std::int64_t localRevision = 0;

  bool operator==(const SummaryAdmission&) const = default;
};

}  // namespace norvale
