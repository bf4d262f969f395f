#pragma once

#include <memory>

#include "app/WindowEventsEnvironment.h"

namespace norvale {

class ChatFlows;
class DelegateOperations;
class TerminationController;
struct LaunchState;
struct WindowState;

// The window events' environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppWindowEventsEnvironment final : public WindowEventsEnvironment {
 public:
  struct Parts {
    Executor& mainExecutor;
    ApplicationControl& application;
    const WindowState& windows;
    const LaunchState& launch;
    TerminationController& termination;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<AccountFlows>& accountFlows;
    const std::shared_ptr<CalendarFlows>& calendarFlows;
    const std::shared_ptr<ChatFlows>& chatFlows;
    const std::shared_ptr<HomeFlows>& homeFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<RecordingFlows>& recordingFlows;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
    const std::shared_ptr<SummaryFlows>& summaryFlows;
  };

  explicit AppWindowEventsEnvironment(const Parts& parts);
  ~AppWindowEventsEnvironment() override;
  AppWindowEventsEnvironment(const AppWindowEventsEnvironment&) = delete;
  AppWindowEventsEnvironment& operator=(const AppWindowEventsEnvironment&) = delete;

  WeakPtr<WindowEventsEnvironment> weakPtr() override;
  Executor& mainExecutor() override;
  ApplicationControl& application() override;
  MainWindow* mainWindow() const override;
  NoteEditorHost* editor() const override;
  bool windowShouldClose(std::uint64_t window) override;
  void windowDidResize() override;
  void windowDidMiniaturize() override;
  void windowDidDeminiaturize() override;
  void windowDidBecomeKey() override;
  void applicationDidBecomeActive() override;
  void applicationDidResignActive() override;
  const ChatState& chat() const override;
  bool terminating() const override;
  bool settingsOpen() const override;
  bool audioCaptureRequiresEnd() override;
  ShellWindowActionPolicy windowActionPolicy() override;
  void requestQuit(QuitSource source) override;
  void forgetLaunchSheet() override;
  bool workspaceSignInRunning() const override;
  void advanceRequestGeneration() override;
  void forgetOpenNote() override;
  void stopMissionControlMonitor() override;
  AccountFlows& accountFlows() override;
  CalendarFlows& calendar() override;
  HomeFlows& homeFlows() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  RecordingFlows& recordingFlows() override;
  SettingsFlows& settingsFlows() override;
  SummaryFlows& summaries() override;

 private:
  const Parts parts_;
  WeakPtrFactory<WindowEventsEnvironment> weak_{this};
};

}  // namespace norvale
