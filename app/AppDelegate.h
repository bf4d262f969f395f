#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "app/lifecycle/MainMenuModel.h"
#include "app/lifecycle/TerminationController.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"
#include "platform/ui/SheetPanel.h"

namespace norvale {

class APIClient;
class AppTimers;
class AuxiliaryPanels;
class FolderOperationArbiter;
class LaunchSequence;
class MenuController;
class SearchEntry;
class ShellAssembly;
class ShellCommand;
class ShellCommandRouter;
class ShellHost;
class ShellPublisher;
class StartupGlue;
class TerminationGuard;
class WindowEvents;

// The application delegate: owns the whole application for the run (the
// main window and its panes, the session, the feature owners, the timers)
// and is the one place the platform's application events, the menu and the
// shell page's commands arrive at. It keeps the state, grouped by concern in
// plain structs, and forwards each event to the collaborator that handles
// it; the rules themselves are in those collaborators and in app/lifecycle.
// Owners and collaborators reach it through the environment each declares,
// implemented in the composition root (app/App*Environment,
// app/composition/App*Environment); each implementation holds only the state
// parts and owners it forwards to and the delegate's own steps
// (DelegateOperations), never the delegate.
//
// Main thread only. Callbacks it hands out (timers, page, coordinators,
// menu) hold it through WeakPtr and do nothing once it is gone; none lets an
// exception escape. Calls from the features (publishShell, dispatchShell,
// showPanel...) may re-enter it from within its own callbacks.
class AppDelegate final : public DelegateOperations {
 public:
  explicit AppDelegate(AppServices services);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // --- application and window events ---
  void applicationDidFinishLaunching();
  TerminateReply applicationShouldTerminate();
  void applicationWillTerminate();
  static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  // Always true; brings the main window back.
  bool applicationShouldHandleReopen();
  void applicationDidResignActive() override;
  void applicationDidBecomeActive() override;
  // The window is named by its identity; any window but the main one may
  // close.
  bool windowShouldClose(std::uint64_t window) override;
  void windowWillClose(std::uint64_t window);
  void windowDidBecomeKey() override;
  void windowDidMiniaturize() override;
  void windowDidDeminiaturize() override;
  void windowDidResize() override;
  // Starts following the main window's and the application's events (once
  // the window exists).
  void observeWindow();
  // The quit paths (menu, accelerator, status item, signals) ask the
  // termination controller, which asks applicationShouldTerminate().
  TerminationController& termination() override { return *termination_; }

  // --- the application menu ---
  bool validateMenuItem(MainMenuCommand command) override;
  void performMenuCommand(MainMenuCommand command) override;

  // --- actions of native controls ---
  void showDevelopment() override;
  void showSharing();
  void openDevelopmentNote() override;
  void createDevelopmentNote() override;
  void dismissAuxiliary() override;
  void handleShellFailureRecordingAction();

  // --- what the features use ---
  void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) override;
  void publishShell(bool audioOwnedTransition) override;
  void refreshShellContext() override;
  void synchronizeNoteControlCursors() override;
  void updateRecordingNotesClearance();
  void handleShellRendererFailure();
  void prepareStartup();
  void prepareLocalBackendController();
  nlohmann::json localBackendProjection() const;
  void prepareSearch() override;
  // The search inputs back to their starting values.
  void resetSearch() override;
  // Closes the search coordinator and forgets its binding.
  void closeSearch() override;
  void showSearchResults(const std::string& query) override;
  void showPanel(std::string heading, std::vector<PanelItem> items, double width);
  // Closes the folder navigation popup and the auxiliary presentation, and
  // the chat unless `preservingChat` (the least the home list needs now).
  void closeAuxiliary(bool preservingChat);
  // Ends the auxiliary sheet and forgets it and the sharing presentation.
  void closeAuxiliaryPresentationOnly() override;
  std::optional<std::string> sharingMeetingID() const override;
  void cleanExpiredAudio() override;
  void suspendAudioCleanup() override;
  void restartAudioCleanup() override;
  // One close step as an awaitable: `body` gets a completion and answers
  // whether the close could start.
  Task<bool> activityClose(std::function<bool(std::function<void(bool)>)> body);
  bool audioCaptureRequiresEnd() override;
  bool nativeRecordingCanStop() override;
  ShellWindowActionPolicy windowActionPolicy() override;
  void performStatusItemAction(WindowAction action) override;
  ShellScreen shellScreen() const override { return shellScreen_; }
  // Withdraws a pending activity start when the screen really changes
  // (unless a meeting entry is advancing).
  void setShellScreen(ShellScreen screen) override;
  // The monotonic uptime in nanoseconds.
  std::uint64_t activityNow() const override;
  // `api` holds a client whose session is active or refreshing.
  bool sessionUsable() const override;
  // The application has a modal window or the main window an attached sheet.
  bool modalSurfaceUp() const override;
  // The shell's "loginAvailability" flags, as published and as the dispatch
  // reads them.
  nlohmann::json loginAvailability();
  // Makes every command of the current page context stale (before and after
  // a modal alert, at a new access stage).
  void advanceShellContextEpoch() override;
  // The status line for a failed note or server operation.
  void errorStatus(std::exception_ptr error) override;
  // The session context: each change runs the account flows' handling.
  void setAPI(std::shared_ptr<APIClient> api) override;
  void setUserID(std::string userID) override;
  void setWorkspace(std::string workspace) override;
  // Abandons every note load in flight.
  void advanceRequestGeneration() override;

  // --- state for the features ---
  AppServices& services() { return services_; }
  AppOwners& owners() { return owners_; }
  TaskScope& tasks() { return *tasks_; }
  LaunchState& launch() { return launch_; }
  WindowState& windows() { return windows_; }
  // The same state read only, for the shell publication, which must not
  // change any of it.
  const AppServices& services() const { return services_; }
  const AppOwners& owners() const { return owners_; }
  const LaunchState& launch() const { return launch_; }
  const WindowState& windows() const { return windows_; }
  // The one queue of folder-related service operations (the home list's
  // note panels among them): one at a time, writes first.
  FolderOperationArbiter& folderOperations() { return *folderOperations_; }
  AppTimers& timers() { return *timers_; }
  ShellAssembly& assembly() { return *assembly_; }
  MenuController& menu() { return *menu_; }
  LaunchSequence& launchSequence() { return *launchSequence_; }
  WeakPtr<AppDelegate> weakPtr() const { return weak_.weakPtr(); }

  struct Probe {
    bool revealed = false;
    std::int64_t shellRevision = 0;
    std::optional<std::string> projected;  // the last accepted state, as JSON text
    std::optional<std::string> auxiliaryHeading;
    bool windowVisible = false;
  };
  Probe probeForTesting() const;
  ShellHost* shellForTesting() const;
  ShellPublisher& publisherForTesting();
  AuxiliaryPanels& auxiliaryPanelsForTesting() { return *panels_; }

 private:
  AppServices services_;
  LaunchState launch_;
  WindowState windows_;
  ShellScreen shellScreen_ = ShellScreen::list;
  // Outlives the owners, whose panels queue on it.
  std::unique_ptr<FolderOperationArbiter> folderOperations_;

  // The owners and collaborators reach the state above; they go before it.
  AppOwners owners_;
  std::unique_ptr<TerminationController> termination_;
  std::unique_ptr<ShellPublisher> publisher_;
  std::unique_ptr<ShellCommandRouter> router_;
  std::unique_ptr<ShellAssembly> assembly_;
  std::unique_ptr<StartupGlue> startupGlue_;
  std::unique_ptr<TerminationGuard> guard_;
  std::unique_ptr<WindowEvents> windowEvents_;
  std::unique_ptr<MenuController> menu_;
  std::unique_ptr<AuxiliaryPanels> panels_;
  std::unique_ptr<SearchEntry> search_;
  std::unique_ptr<AppTimers> timers_;
  std::unique_ptr<LaunchSequence> launchSequence_;
  std::unique_ptr<TaskScope> tasks_;
  WeakPtrFactory<AppDelegate> weak_{this};
};

}  // namespace norvale
