#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/async/Task.h"
#include "features/notes/images/actions/NativeNoteImageSource.h"
#include "features/session/images/NativeNoteImageLocator.h"

namespace norvale {

class Clipboard;
class NativeNoteImageDecoding;
class NativeNoteImagePool;
class SaveFileChooser;

// Copies an image block to the clipboard ("COPY") or saves it to a file
// the user chooses ("DOWNLOAD"): the service's bytes are fetched once in
// full, proven a complete PNG or JPEG of that block by decoding them (a
// download then asks for the file, proposing a name with the proven type's
// extension), re-checked with a one-byte probe, and only then put out
// unchanged. Each
// step the user could see is preceded by a currency check, so nothing goes
// out for a note, revision or selection no longer on screen. Holds one of
// the pool's two job slots from before the fetch to the end, except while
// the save dialog is open. Main thread;
// decoding and file work run on workers of their own.
class NativeNoteImageOutput {
 public:
  NativeNoteImageOutput() = delete;

  static constexpr char kProposedName[] = "ノート画像";
  static constexpr double transferSeconds = 15;
  // The name the save dialog proposes for an image of `mediaType`
  // ("image/png" or "image/jpeg"): kProposedName and its extension.
  static std::string proposedName(const std::string& mediaType);

  struct Request {
    std::string action;
    NativeNoteImageLocator locator;
    std::shared_ptr<NativeNoteImageSource> source;
    std::weak_ptr<NativeNoteImagePool> pool;
    // The dialog of the window showing the editor; none without a window.
    std::shared_ptr<SaveFileChooser> chooser;
    Clipboard* clipboard = nullptr;
    std::shared_ptr<NativeNoteImageDecoding> decoder;
    // The caller's currency test.
    std::function<bool()> current;
    // Seconds on the uptime clock (the deadline's clock).
    std::function<double()> now;
  };

  // Returns once the bytes are on the clipboard or in the chosen file;
  // every other outcome throws (as a rule NativeNoteImageFailure).
  static Task<void> perform(Request request);
};

}  // namespace norvale
