#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvale {

// How live transcript text is cut for the panel. Counts are of Unicode
// scalar values of valid UTF-8 (the strict parser admitted it). Pure; any
// thread.
class LiveTranscriptText {
 public:
  LiveTranscriptText() = delete;

  // The first `characters` scalars of `text`.
  static std::string prefix(std::string_view text, std::size_t characters);
  // A final row's text: at most 4000 scalars and 6000 UTF-8 bytes, followed
  // by "…（表示を省略）" whenever it was shortened.
  static std::string displayText(std::string_view text);
};

}  // namespace norvale
