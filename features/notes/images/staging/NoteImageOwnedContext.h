#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "features/notes/images/staging/NoteImageDocumentKind.h"

namespace norvale {

// The checked answer of the service about which note of a meeting an image
// may go into: exactly {"meeting_id", the kind's note field}, both canonical
// lower-case UUIDs, of the expected meeting; anything else throws
// NoteImageStagingFailure `stale`. An immutable value; any thread.
class NoteImageOwnedContext {
 public:
  NoteImageOwnedContext(const nlohmann::json& context, std::string_view expectedMeeting,
                        NoteImageDocumentKind kind);

  const std::string& meeting() const { return meeting_; }
  const std::string& note() const { return note_; }

  bool operator==(const NoteImageOwnedContext&) const = default;

 private:
  std::string meeting_;
  std::string note_;
};

}  // namespace norvale
