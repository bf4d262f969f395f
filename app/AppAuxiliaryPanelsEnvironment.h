#pragma once

#include "app/AuxiliaryPanelsEnvironment.h"

namespace norvale {

class AppDelegate;

// The auxiliary panels' environment over the application delegate: each
// member reads or calls exactly what of the delegate it names. Main thread
// only; it holds the delegate by reference and lives no longer than it.
class AppAuxiliaryPanelsEnvironment final : public AuxiliaryPanelsEnvironment {
 public:
  explicit AppAuxiliaryPanelsEnvironment(AppDelegate& delegate);
  ~AppAuxiliaryPanelsEnvironment() override;
  AppAuxiliaryPanelsEnvironment(const AppAuxiliaryPanelsEnvironment&) = delete;
  AppAuxiliaryPanelsEnvironment& operator=(const AppAuxiliaryPanelsEnvironment&) = delete;

  WeakPtr<AuxiliaryPanelsEnvironment> weakPtr() override;
  AppServices& services() override;
  std::unique_ptr<SheetPanel>& auxiliaryPanel() override;
  std::optional<std::string>& auxiliaryHeading() override;
  SharingState& sharing() override;
  const AccountState& account() const override;
  const NoteState& note() const override;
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
  AppDelegate& delegate_;
  WeakPtrFactory<AuxiliaryPanelsEnvironment> weak_{this};
};

}  // namespace norvale
