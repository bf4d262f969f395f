#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppOwners.h"
#include "base/files/LaunchEnvironment.h"
#include "features/account/access/ProductionAPI.h"
#include "features/notes/editor/rules/NoteTitleAutosave.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

class AccountSheetFactory;
class AlertPresenter;
class AppDelegate;
class AppMenu;
class AppObserver;
struct AudioPlatform;
struct ChatPanePlatform;
struct FolderFilesPlatform;
struct RecipeEditorPlatform;
enum class SealedDraftWriteStage;
class CalendarPlatform;
class ApplicationControl;
class BrowserOpener;
class Clipboard;
class DesktopSettings;
struct MeetingActivityPlatform;
class Executor;
class GenericPasswordStore;
class HTTPTransport;
class LocalBackendServiceFactory;
class MainWindowKit;
class MeetingGuidePresenter;
class ModalRegistry;
class OAuthLoopback;
class AudioSetupStageHost;
class OnboardingAudioSetupPresenter;
class SharingPanelControls;
class SheetPanelPresenter;
class UserDefaults;
class WebViewFactory;

// Everything the composition root hands the application: the main executor
// and its clocks, the platform services, the window kit and the feature
// owners. The referenced services outlive the delegate.
struct AppServices {
  Executor& main;
  // The launch environment as captured at the start of main (the token
  // variables already taken out of the process environment, their values
  // kept here). Holds secrets: never log it.
  LaunchEnvironment environment;
  std::vector<std::string> arguments;
  // The installation's launch settings object and its information entries
  // (read when the launch needs them).
  std::function<nlohmann::json()> launchSettings;
  std::function<nlohmann::json()> bundleInfo;
  std::function<bool()> validSignedLaunchBundle;
  // A fresh HTTP transport for each client or check.
  std::function<std::unique_ptr<HTTPTransport>()> makeTransport;
  // Marks (true) or unmarks the program to start again once its loop ended
  // with a normal quit, from the executable it was started from (which the
  // package manager may have replaced meanwhile). Unset: no relaunch.
  std::function<void(bool)> relaunchAfterExit;
  // The secret store for "keychain" storage; made on first use.
  std::function<std::shared_ptr<GenericPasswordStore>()> keychain;
  // The secret store of the audio spool's keys, used while recording on the
  // main loop: it never prompts to unlock and gives up quickly. Unset:
  // `keychain`.
  std::function<std::shared_ptr<GenericPasswordStore>()> spoolKeychain;
  std::unique_ptr<UserDefaults> userDefaults;
  // The application icon (the brand image); none or unreadable: default.
  std::optional<std::filesystem::path> icon;

  ApplicationControl& application;
  AppMenu& menu;
  AlertPresenter& alerts;
  ModalRegistry& modals;
  SheetPanelPresenter& panels;
  DesktopSettings& desktop;
  MainWindowKit& windowKit;

  // The browser login: the system browser and a fresh callback listener.
  BrowserOpener& browser;
  std::function<std::unique_ptr<OAuthLoopback>()> makeLoopback;
  // The login and access sheets and the operator panel.
  AccountSheetFactory& accountSheets;
  Clipboard& clipboard;
  WebViewFactory& webViews;
  // The meeting guide's two stages: the audio setup and the practice guide.
  // Empty: the guide is never offered.
  std::function<std::unique_ptr<OnboardingAudioSetupPresenter>(
      std::filesystem::path resources, UISize size, std::shared_ptr<AudioSetupStageHost> host)>
      makeOnboardingAudioSetup;
  std::function<std::unique_ptr<MeetingGuidePresenter>(std::filesystem::path resources, UISize size,
                                                       std::function<void(bool completed)> onExit)>
      makeMeetingGuide;
  // The title autosave of an open note; empty: no note offers title editing.
  NoteTitleAutosave::Factory makeTitleAutosave;
  // The production service's invitation link origins.
  ProductionAPI productionAPI;

  // Makes the feature owners for the delegate, every one of them (see
  // AppOwners); required.
  std::function<AppOwners(AppDelegate&)> makeOwners;
  // Given only to a delegate that may run a local backend.
  LocalBackendServiceFactory* localBackendFactory = nullptr;
  // The testing control of development builds; may be null.
  AppObserver* observer = nullptr;
  // Recording's platform side; none: recording is not offered.
  std::shared_ptr<AudioPlatform> audio = nullptr;
  // The chat pane's platform side; none: no chat pane is offered.
  std::shared_ptr<ChatPanePlatform> chat = nullptr;
  // The calendar's platform side; none: no reminder panel, availability,
  // notifications or music players.
  std::shared_ptr<CalendarPlatform> calendar = nullptr;
  // Meeting detection's platform side; none: no meeting is ever offered.
  std::shared_ptr<MeetingActivityPlatform> meetingActivity = nullptr;
  // The note sharing panel's controls, one set per opening; empty: notes
  // are never shared from this application.
  std::function<std::unique_ptr<SharingPanelControls>()> makeSharingControls;
  // The recipe editor pane's platform side; none: recipes cannot be edited.
  std::shared_ptr<RecipeEditorPlatform> recipeEditor = nullptr;
  // The folder documents' file dialogs; none: files can be neither added
  // nor saved.
  std::shared_ptr<FolderFilesPlatform> folderFiles = nullptr;
  // The developer checkout folder that keeps recipe and summary template
  // drafts, for tests; unset: only a local-mode launch of the installed
  // developer build has one (DeveloperCheckout).
  std::function<std::optional<std::filesystem::path>()> developerCheckoutForTesting;
  // Makes the local draft stores fail at a stage of their writes, for
  // tests; unset: no fault.
  std::function<void(SealedDraftWriteStage)> draftFaultForTesting;
};

}  // namespace norvale
