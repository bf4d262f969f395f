#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"
#include "features/session/images/NativeNoteImageDeadline.h"
#include "features/session/images/NativeNoteImageLocator.h"
#include "features/session/images/NativeNoteImageResponse.h"

namespace norvale {

// The service access of one open note's images, made by the application
// for the note on screen. Its fetches go out only while `current` holds.
// Main thread.
struct NativeNoteImageSource {
  // Names the service client and editor session it was made for; only
  // compared.
  std::string group;
  // The note is still the one on screen, with its access unchanged.
  std::function<bool()> current;
  // The image's bytes, or with `probe` only its first byte.
  std::function<Task<NativeNoteImageResponse>(NativeNoteImageLocator, bool probe,
                                              NativeNoteImageDeadline)>
      content;
  // The service's current record of the note holding the image.
  std::function<Task<nlohmann::json>(NativeNoteImageLocator, NativeNoteImageDeadline)> selectedNote;
};

}  // namespace norvale
