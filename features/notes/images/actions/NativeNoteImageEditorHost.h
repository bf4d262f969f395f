#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/notes/images/actions/NativeNoteImageEditorContext.h"
#include "features/notes/images/actions/NoteImagePreviewNoticeEvent.h"

namespace norvale {

class SaveFileChooser;

// What the native image actions ask of the editor they serve and tell it:
// the document on screen, whether a web view is the editor's current one,
// the page's answers, the status line, a preview's notice and the save
// dialog. Main thread only; every call may re-enter the image actions.
class NativeNoteImageEditorHost {
 public:
  virtual ~NativeNoteImageEditorHost() = default;

  // The editor's current document as the image actions check it; none
  // while no note is shown to a user who may see its images.
  virtual std::optional<NativeNoteImageEditorContext> imageContext() = 0;
  // `view` is the identity of the editor's current web view.
  virtual bool imageWebViewCurrent(std::uint64_t view) = 0;
  // Sends one image frame to the page.
  virtual void sendImageFrame(const std::string& type, const nlohmann::json& payload) = 0;
  // The status line's text for a failed copy or download.
  virtual void imageStatus(const std::string& text) = 0;
  // A live preview ended in a failure or succeeded again.
  virtual void imagePreviewNotice(const NoteImagePreviewNoticeEvent& notice) = 0;
  // The save dialog of the window showing the editor; null without one.
  virtual std::shared_ptr<SaveFileChooser> imageSaveChooser() = 0;
};

}  // namespace norvale
