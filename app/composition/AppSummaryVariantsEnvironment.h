#pragma once

#include <memory>

#include "features/account/flows/AccountSession.h"
#include "features/summaries/glue/SummaryVariantsEnvironment.h"

namespace norvale {

class AppDelegate;
class DelegateOperations;
class FolderFlows;
class MeetingActivityFlows;
class SettingsFlows;
class RecordingFlows;
struct LaunchState;
struct WindowState;

// The SummaryVariantsEnvironment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppSummaryVariantsEnvironment final : public SummaryVariantsEnvironment {
 public:
  struct Parts {
    const WindowState& windows;
    AccountSession account;
    const LaunchState& launch;
    Executor& mainExecutor;
    ModalRegistry& modals;
    TaskScope& tasks;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<RecordingFlows>& recordingFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<FolderFlows>& folderFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppSummaryVariantsEnvironment(const Parts& parts);

  std::optional<std::string> summaryOperation() const override;
  void beginSummaryOperation(std::string id) override;
  void endSummaryOperation(const std::string& id) override;
  std::shared_ptr<APIClient> client() const override;
  SignedInScope signedInScope() const override;
  bool stillSignedInAs(const SignedInScope& scope) const override;
  bool stillIn(const SignedInScope& scope) const override;
  ShellScreen shellScreen() const override;
  bool settingsOpen() const override;
  bool metadataSheetOpen() override;
  bool modalSurfaceUp() const override;
  bool audioCaptureRequiresEnd() override;
  bool openNoteGrantsSummaryVariants() const override;
  MainWindow* mainWindow() const override;
  ShellHost* shell() const override;
  NoteEditorHost* editor() const override;
  bool shellOperational() const override;
  bool documentTransitionRunning() const override;
  bool auxiliaryPanelUp() const override;
  std::int64_t shellContextEpoch() const override;
  std::optional<RecordingSummary> recordingSummary() const override;
  void updateRecordingSummaryAvailability(std::optional<bool> hasTranscript,
                                          bool activeSummary) override;
  std::uint64_t recordingPanelIdentity() override;
  void generateNoteFromCurrentInput(const std::optional<SummaryTemplateChoice>& choice) override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  void synchronizeDocumentModality() override;
  void closeFolderNavigationPopup() override;
  Executor& mainExecutor() override;
  ModalRegistry& modals() override;
  TaskScope& tasks() override;
  void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<SummaryVariantsEnvironment> weakPtr() const override;

 private:
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<SummaryVariantsEnvironment> weak_;
};

}  // namespace norvale
