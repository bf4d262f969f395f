#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"

namespace norvale {

class NoteSaveEnvelope;

// What the note save asks of the editor's image authoring: the placements of
// staged images that a save inserts are recorded before the save leaves,
// acknowledged by its reply and settled once the editor applied it. Main
// thread.
class NoteImageAuthoringPort {
 public:
  virtual ~NoteImageAuthoringPort() = default;

  // The placement operation of the staged image keyed by `placementKey`.
  virtual std::optional<std::string> operation(std::string_view placementKey) const = 0;
  // Fails when the staging store cannot be updated.
  virtual Task<void> prepare(const NoteSaveEnvelope& envelope) = 0;
  virtual Task<void> acknowledge(const nlohmann::json& reply, const NoteSaveEnvelope& envelope) = 0;
  virtual void applied(const NoteSaveEnvelope& envelope) = 0;
  // Cancels the image command in flight.
  virtual void retire() = 0;

  // A COMMAND frame "REQUEST_IMAGE_PASTE" or "REQUEST_IMAGE_IMPORT" of the
  // page, answered by the port itself with one COMMAND_RESULT. False: no
  // image can be staged, the host answers it. Throws when the command is
  // malformed.
  virtual bool receiveCommand(const std::string& /*messageID*/, const nlohmann::json& /*payload*/,
                              bool /*duplicate*/) {
    return false;
  }
  // An image command is in flight.
  virtual bool busy() const { return false; }
  // A dropped file: "REQUEST_IMAGE_IMPORT" of the image at `fileURL`,
  // answered like a command. False: it cannot be taken.
  virtual bool receiveImport(const std::string& /*messageID*/, const nlohmann::json& /*payload*/,
                             const std::string& /*fileURL*/) {
    return false;
  }
  // A dropped image could be taken now.
  virtual bool canDrop() { return false; }
};

}  // namespace norvale
