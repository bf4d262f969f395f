#include "features/session/images/NativeNoteImageLocator.h"

namespace norvale {

std::vector<std::pair<std::string, std::string>> NativeNoteImageLocator::query() const {
  return {{"meeting_id", meetingID},
          {"kind", kind},
          {"note_revision", std::to_string(revision)},
          {"block_id", blockID},
          {"context", "CURRENT"}};
}

}  // namespace norvale
