#include "features/notes/images/actions/NoteImagePreviewNoticePresentation.h"

#include <utility>

namespace norvale {

std::optional<std::string> NoteImagePreviewNoticePresentation::receive(
    const Event& event, const std::string& displayedMessage) {
  if (event.failed) {
    lease_ = Lease{event.contextIdentity, event.blockID, event.message};
    return event.message;
  }
  // Any later success of the same block in the same context ends the
  // notice, whichever request it answered.
  if (!lease_ || lease_->contextIdentity != event.contextIdentity ||
      lease_->blockID != event.blockID)
    return std::nullopt;
  const std::string shown = std::exchange(lease_, std::nullopt)->message;
  if (displayedMessage == shown) return std::string();
  return std::nullopt;
}

}  // namespace norvale
