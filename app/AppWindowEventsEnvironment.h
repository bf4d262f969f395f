#pragma once

#include "app/WindowEventsEnvironment.h"

namespace norvale {

class AppDelegate;

// The window events' environment over the application delegate: each
// member reads or calls exactly what of the delegate it names. Main thread
// only; it holds the delegate by reference and lives no longer than it.
class AppWindowEventsEnvironment final : public WindowEventsEnvironment {
 public:
  explicit AppWindowEventsEnvironment(AppDelegate& delegate);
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
  AppDelegate& delegate_;
  WeakPtrFactory<WindowEventsEnvironment> weak_{this};
};

}  // namespace norvale
