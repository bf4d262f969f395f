#pragma once

#include <memory>

#include "app/AuxiliaryPanelsEnvironment.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class DelegateOperations;
struct LaunchState;
struct WindowState;

// The auxiliary panels' environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppAuxiliaryPanelsEnvironment final : public AuxiliaryPanelsEnvironment {
 public:
  struct Parts {
    AppServices& services;
    WindowState& windows;
    AccountSession account;
    const LaunchState& launch;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<ChatFlows>& chatFlows;
    const std::shared_ptr<FolderFlows>& folderFlows;
    const std::shared_ptr<HomeFlows>& homeFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<RecordingFlows>& recordingFlows;
  };

  explicit AppAuxiliaryPanelsEnvironment(const Parts& parts);
  ~AppAuxiliaryPanelsEnvironment() override;
  AppAuxiliaryPanelsEnvironment(const AppAuxiliaryPanelsEnvironment&) = delete;
  AppAuxiliaryPanelsEnvironment& operator=(const AppAuxiliaryPanelsEnvironment&) = delete;

  WeakPtr<AuxiliaryPanelsEnvironment> weakPtr() override;
  AppServices& services() override;
  std::unique_ptr<SheetPanel>& auxiliaryPanel() override;
  std::optional<std::string>& auxiliaryHeading() override;
  AccountSession account() const override;
  MainWindow* mainWindow() const override;
  bool shellOperational() const override;
  bool fixtureMode() const override;
  bool modalSurfaceUp() const override;
  bool audioCaptureRequiresEnd() override;
  void publishShell(bool audioOwnedTransition) override;
  void dismissAuxiliary() override;
  void openDevelopmentNote() override;
  void createDevelopmentNote() override;
  ChatFlows& chatFlows() override;
  FolderFlows& folderFlows() override;
  HomeFlows& homeFlows() override;
  MeetingActivityFlows& meetingActivity() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  RecordingFlows& recordingFlows() override;

 private:
  const Parts parts_;
  WeakPtrFactory<AuxiliaryPanelsEnvironment> weak_{this};
};

}  // namespace norvale
