#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// What the editor host asks of the note image feature: take the page's
// image requests and image commands (answering the page itself through the
// host's sender), and refresh, retire or reset its image work as the
// document changes. The image feature implements it; until it exists the
// host has none and treats image commands as unavailable. Main thread.
class EditorNoteImages {
 public:
  virtual ~EditorNoteImages() = default;

  // The handler of "norvale-jp-note-image" in every editor web view.
  virtual URLSchemeRegistration scheme() = 0;
  // NOTE_IMAGE_REQUEST; throws when the request is invalid.
  virtual void receive(const std::string& messageID, const nlohmann::json& payload,
                       bool duplicate) = 0;
  // COMMAND "REQUEST_IMAGE_PASTE" or "REQUEST_IMAGE_IMPORT"; throws when the
  // command is invalid.
  virtual void receiveCommand(const std::string& messageID, const nlohmann::json& payload,
                              bool duplicate) = 0;
  // An image command (paste or import) is in flight.
  virtual bool authoringBusy() const = 0;
  // Drops image records that no longer match the current note.
  virtual void refresh() = 0;
  // Cancels running image work; keeps the decoded cache unless `clearCache`.
  virtual void retire(bool clearCache) = 0;
  // Retires everything and forgets the editor session.
  virtual void reset() = 0;
};

}  // namespace norvale
