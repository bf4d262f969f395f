#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/bridge/ShellScreen.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class Executor;
class WKDocumentModality;

// What the opening of a panel over selected notes needs of the application:
// what may refuse it, the context it is opened in, the shell page it makes
// inert and the queue its service calls wait in. Implemented by the
// composition; main thread only.
class NoteSelectionPanelOpeningEnvironment {
 public:
  virtual ~NoteSelectionPanelOpeningEnvironment() = default;

  virtual Executor& executor() = 0;
  // The session the panel is opened under.
  virtual AccountSession account() const = 0;
  // A chat over selected notes is being entered or is shown.
  virtual bool selectedChatEntered() const = 0;
  virtual bool terminating() const = 0;
  virtual bool settingsOpen() const = 0;
  virtual bool shellOperational() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual std::int64_t requestGeneration() const = 0;
  virtual std::int64_t shellContextEpoch() const = 0;
  // The shell page's document modality, none while there is no shell page,
  // and the serial of the page's host shown.
  virtual WKDocumentModality* shellModality() const = 0;
  virtual std::optional<std::uint64_t> shellSerial() const = 0;
  // What refuses an opening besides the panels themselves: a panel over
  // selected notes open, the recording panel or a capture that must end
  // first, a surface over the window, folders that may not be left, a chat
  // with a question on its way.
  virtual bool notePanelOpen() const = 0;
  virtual bool recordingPanelShown() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual bool auxiliaryPanelUp() const = 0;
  virtual bool metadataSheetUp() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool foldersCannotLeave() const = 0;
  virtual bool chatSending() const = 0;
  // The status line says why the opening did not happen.
  virtual void setStatus(const std::string& text) = 0;
  // The shell page's inertness follows the surfaces shown again.
  virtual void synchronizeDocumentModality() = 0;
  virtual void publishShell() = 0;
  // Queues `work` in the one queue of folder-related service operations,
  // as an explicit read or as a change, and gives its result; it starts
  // only while `current` holds.
  virtual Task<nlohmann::json> queueFolderOperation(bool read, std::function<bool()> current,
                                                    std::function<Task<nlohmann::json>()> work) = 0;
};

}  // namespace norvale
