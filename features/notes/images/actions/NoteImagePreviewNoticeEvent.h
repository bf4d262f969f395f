#pragma once

#include <string>

namespace norvale {

// What a live preview of an image block ended in, for the status line: a
// failure with its code and the user's text, or a delivered preview. The
// identity is the page's request, the editor context it was asked in and
// the block.
struct NoteImagePreviewNoticeEvent {
  bool failed = false;
  std::string requestID;
  std::string contextIdentity;
  std::string blockID;
  std::string code;
  std::string message;

  bool operator==(const NoteImagePreviewNoticeEvent&) const = default;
};

}  // namespace norvale
