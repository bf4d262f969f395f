#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// What the editor page confirmed for a summary request: the operation, the
// editor session and note kind when the preparation started, and the
// revisions and local revision of the page's READY answer, with whether the
// page holds meaningful text. A plain value.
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
