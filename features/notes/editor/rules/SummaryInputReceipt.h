#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The editor's proof that it handed over a settled note input for one
// summary operation: the session and note kind when the preparation began,
// and the revisions and meaningful-text flag of the page's READY answer. It
// stays valid only while the editor says it still owns it. A plain value.
struct SummaryInputReceipt {
  std::string operation;
  std::string session;
  std::string kind;
  std::int64_t revision = 0;
  std::int64_t orderVersion = 0;
  std::int64_t localRevision = 0;
  bool meaningfulText = false;

  bool operator==(const SummaryInputReceipt&) const = default;
};

}  // namespace norvale
