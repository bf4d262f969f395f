#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/NoteImageDropOverlay.h"

namespace norvale {

// What the shell's overlay web view needs of the note editor to hand it a
// dropped image file; the editor's host implements it. Main thread only.
class NoteImageDropEditor {
 public:
  virtual ~NoteImageDropEditor() = default;

  virtual bool webCreated() const = 0;
  virtual bool loaded() const = 0;
  virtual bool stopped() const = 0;
  // Empty unless the editor is in a state to receive a drop (shown, in a
  // visible window with nothing modal in front); otherwise how it would take
  // one.
  virtual std::optional<NoteImageDropPresentation> noteImageDropPresentation() const = 0;
  // Takes one dropped image file into the note; checks the files itself and
  // tells the user why it refuses any. True when the drop was taken.
  virtual bool dropNoteImage(const std::vector<std::string>& fileURLs) = 0;
};

}  // namespace norvale
