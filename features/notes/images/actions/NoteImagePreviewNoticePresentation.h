#pragma once

#include <optional>
#include <string>

#include "features/notes/images/actions/NoteImagePreviewNoticeEvent.h"

namespace norvale {

// Which preview failure the status line shows, so that a later success of
// the same image block in the same editor context takes the text away again,
// but only while nothing else has taken the line meanwhile. A plain value the
// application keeps for its whole life; main thread.
class NoteImagePreviewNoticePresentation {
 public:
  using Event = NoteImagePreviewNoticeEvent;

  // The text the status line must show next, or none to leave it as it is.
  // `displayedMessage` is what it shows now.
  std::optional<std::string> receive(const Event& event, const std::string& displayedMessage);
  // Another text takes the status line: a later success leaves it alone.
  void dropLease() { lease_.reset(); }
  bool holdsLease() const { return lease_.has_value(); }

 private:
  struct Lease {
    std::string contextIdentity;
    std::string blockID;
    std::string message;
  };
  std::optional<Lease> lease_;
};

}  // namespace norvale
