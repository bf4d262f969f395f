#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/notes/images/authoring/NoteImageAuthoringContext.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"

namespace norvale {

class NoteImagePendingPrompt;

// What adding images asks of the editor it serves and tells it: the
// document on screen, the question about an earlier unfinished image, the
// page's answers, the status line and taking back an earlier placement.
// Main thread only; every call may re-enter the image authoring.
class NoteImageAuthoringHost {
 public:
  virtual ~NoteImageAuthoringHost() = default;

  // The editor's current document; none while there is none.
  virtual std::optional<NoteImageAuthoringContext> authoringContext() = 0;
  // The note window's prompt for a pending image; null without a window.
  virtual std::shared_ptr<NoteImagePendingPrompt> pendingImagePrompt() = 0;
  // Sends one frame to the page.
  virtual void sendAuthoringFrame(const std::string& type, const nlohmann::json& payload) = 0;
  // The status line's text for a failed command.
  virtual void authoringStatus(const std::string& text) = 0;
  // Asks the editor to take back the placement of an earlier image; true
  // when it did.
  virtual Task<bool> restorePlacement(NoteImageStagingRecord record) = 0;
};

}  // namespace norvale
