#pragma once

#include "features/account/flows/AccountSession.h"
#include "features/home/glue/NoteSelectionPanelOpeningEnvironment.h"

namespace norvale {

class FolderOperationArbiter;
class DelegateOperations;
struct AppOwners;
struct LaunchState;
struct WindowState;

// The environment of the openings of the panels over selected notes, over
// the state parts, owners and delegate operations it forwards to. Main
// thread only; made for the home owner, it lives no longer than the
// delegate whose parts it holds.
class AppNoteSelectionPanelOpeningEnvironment final : public NoteSelectionPanelOpeningEnvironment {
 public:
  struct Parts {
    Executor& executor;
    AccountSession account;
    const LaunchState& launch;
    const WindowState& windows;
    FolderOperationArbiter& folderOperations;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    DelegateOperations& delegate;
  };
  explicit AppNoteSelectionPanelOpeningEnvironment(Parts parts) : parts_(parts) {}

  Executor& executor() override { return parts_.executor; }
  AccountSession account() const override { return parts_.account; }
  bool selectedChatEntered() const override;
  bool terminating() const override;
  bool settingsOpen() const override;
  bool shellOperational() const override;
  ShellScreen shellScreen() const override;
  std::int64_t requestGeneration() const override;
  std::int64_t shellContextEpoch() const override;
  WKDocumentModality* shellModality() const override;
  std::optional<std::uint64_t> shellSerial() const override;
  bool notePanelOpen() const override;
  bool recordingPanelShown() const override;
  bool audioCaptureRequiresEnd() override;
  bool auxiliaryPanelUp() const override;
  bool metadataSheetUp() const override;
  bool modalSurfaceUp() const override;
  bool foldersCannotLeave() const override;
  bool chatSending() const override;
  void setStatus(const std::string& text) override;
  void synchronizeDocumentModality() override;
  void publishShell() override;
  Task<nlohmann::json> queueFolderOperation(bool read, std::function<bool()> current,
                                            std::function<Task<nlohmann::json>()> work) override;

 private:
  Parts parts_;
};

}  // namespace norvale
