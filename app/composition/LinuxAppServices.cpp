/*
 * Builds the GTK, WebKitGTK and system parts that the application runs on, keeps them in one
 * heap-held State, and lends them out as an AppServices bundle. The constructor makes the
 * long-lived parts in dependency order, and the destructor takes them down users first.
 * appServices() then fills the bundle with references into State and with functions that make
 * transports, key stores, dialogs and presenters when asked. One of those functions swaps the GTK
 * and WebKit versions of the editor, folder and summary parts into the delegate's owners. The
 * references and most of the functions point into State, so the bundle must not be used after this
 * object is gone.
 */
#include "app/composition/LinuxAppServices.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "app/AppDelegate.h"
#include "app/AppFolderEnvironment.h"
#include "app/AppOwners.h"
#include "app/composition/AppEditorNoteEnvironment.h"
#include "app/composition/AppSummaryVariantsEnvironment.h"
#include "app/composition/AudioPanelPlacement.h"
#include "app/composition/AudioRuntime.h"
#include "app/composition/CalendarPlatformPlacement.h"
#include "app/composition/ChatPanelPlacement.h"
#include "app/composition/EditorNoteImageActions.h"
#include "app/composition/EditorNoteImageAuthoring.h"
#include "app/composition/GtkEditorHostViews.h"
#include "app/composition/GtkFolderNavigationPopupFactory.h"
#include "app/composition/GtkMainWindowKit.h"
#include "app/composition/GtkMeetingGuidePanel.h"
#include "app/composition/GtkSummaryMenuFactory.h"
#include "app/composition/MeetingActivityPlatformPlacement.h"
#include "app/composition/OnboardingPresenterFactory.h"
#include "app/composition/ProductionDeployment.h"
#include "app/composition/RecipeEditorPlacement.h"
#include "app/composition/SignedLaunchBundle.h"
#include "base/log/Log.h"
#include "features/account/login/OAuthCallback.h"
#include "features/folders/files/native/FolderFilesPlatform.h"
#include "features/folders/glue/FolderOwnerFactory.h"
#include "features/launch/bundle/AppResources.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostFactory.h"
#include "features/notes/editor/host/WebControlCursorMirrors.h"
#include "features/notes/editor/rules/DebouncedNoteTitleAutosave.h"
#include "features/onboarding/audio/OnboardingAudioSetupPresenter.h"
#include "features/onboarding/meeting-guide/host/MeetingGuidePresenter.h"
#include "features/recording/glue/RecordingOwner.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/rules/ShellActionTable.h"
#include "features/shell/window/StableSheetContent.h"
#include "features/shell/window/SummaryMenuHost.h"
#include "platform/glib/GIOBrowserOpener.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/OAuthLoopbackServer.h"
#include "platform/gtk/GtkAccountSheetFactory.h"
#include "platform/gtk/GtkAlertPresenter.h"
#include "platform/gtk/GtkAppMenu.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkDesktopClipboard.h"
#include "platform/gtk/GtkDesktopSettings.h"
#include "platform/gtk/GtkOpenFileChooser.h"
#include "platform/gtk/GtkSaveFileChooser.h"
#include "platform/gtk/GtkSharingPanelControls.h"
#include "platform/gtk/GtkSheetPanelPresenter.h"
#include "platform/gtk/GtkWebViewGeometry.h"
#include "platform/libsecret/SecretServiceGenericPasswordStore.h"
#include "platform/preferences/JSONFileUserDefaults.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

namespace norvale {

namespace {

constexpr log::Domain kDomain = log::Domain::app;
constexpr char kIconFile[] = "Zunka.png";

// An edit command of the menu on a focused web view.
bool editWebView(GtkWidget* focus, std::string_view command) {
  // The cast macro is false for a null widget as well as for one of another class, so a menu
  // command with nothing focused ends here with false.
  if (!WEBKIT_IS_WEB_VIEW(focus)) return false;
  // The names are matched exactly, case included: "selectAll" finds its WebKit command, while
  // "selectall" falls through to null and the function returns false without touching the view.
  const char* name = command == "undo"        ? WEBKIT_EDITING_COMMAND_UNDO
                     : command == "redo"      ? WEBKIT_EDITING_COMMAND_REDO
                     : command == "cut"       ? WEBKIT_EDITING_COMMAND_CUT
                     : command == "copy"      ? WEBKIT_EDITING_COMMAND_COPY
                     : command == "paste"     ? WEBKIT_EDITING_COMMAND_PASTE
                     : command == "selectAll" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                                              : nullptr;
  if (!name) return false;
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), name);
  // True means that the command was handed to WebKit, not that it changed anything: an undo with
  // nothing to undo still returns true.
  return true;
}

// Picks the store once for the caller: a JSON file where a default path exists for this
// environment, else a store in memory, so that start-up goes on without a configuration folder.
std::unique_ptr<UserDefaults> makeUserDefaults(const LaunchEnvironment& environment) {
  if (std::optional<std::filesystem::path> file = JSONFileUserDefaults::defaultPath(environment))
    return std::make_unique<JSONFileUserDefaults>(*file);
  log::warning(kDomain, "no configuration folder: preferences are kept for this run only");
  return std::make_unique<MemoryUserDefaults>();
}

// The editor note images' environment over the delegate's parts; it
// registers in `owners` to hear when the delegate goes.
std::unique_ptr<AppEditorNoteEnvironment> makeAppEditorNoteEnvironment(AppDelegate& delegate,
                                                                       AppOwners& owners) {
  // `owners.account` is dereferenced here, so it must be set before this is called. It comes from
  // the owners still being put together, while the activity, notes and settings parts are reached
  // through the delegate's own owners.
  return std::make_unique<AppEditorNoteEnvironment>(
      AppEditorNoteEnvironment::Parts{
          .services = delegate.services(),
          .account = owners.account->accountState(),
          .launch = delegate.launch(),
          .windows = delegate.windows(),
          .operations = delegate,
          .activityFlows = delegate.owners().activity,
          .noteDocuments = delegate.owners().notes,
          .settingsFlows = delegate.owners().settings,
      },
      owners);
}

}  // namespace

// Everything the services share for one run. The parts held by unique_ptr are made in the
// constructor's body, since several need the resources folder or another part first; the plain
// members exist as soon as State does.
struct LinuxAppServices::State {
  State(GtkApplicationHost& h, LaunchEnvironment e, std::vector<std::string> a)
      : host(h), environment(std::move(e)), arguments(std::move(a)) {}

  // Borrowed, not owned: the host must outlive this State, as the window kit and the sheet
  // factories are given it too.
  GtkApplicationHost& host;
  LaunchEnvironment environment;
  std::vector<std::string> arguments;
  // An empty path means that no resources were found. Later code tests empty() to leave out the
  // pages, the icon and the settings that would come from there.
  std::filesystem::path resources;

  // Declared ahead of the parts that are given it, so by C++'s reverse order of destruction it
  // goes after them.
  GLibExecutor executor;
  ModalRegistry modals;
  std::unique_ptr<GtkDesktopSettings> desktop;
  std::unique_ptr<GtkAppMenu> menu;
  WebKitGtkWebViewFactory webViews;
  GIOBrowserOpener browser;
  GtkDesktopClipboard clipboard;
  std::unique_ptr<GtkBrandImages> brand;
  std::unique_ptr<GtkAccountSheetFactory> accountSheets;
  std::unique_ptr<GtkMainWindowKit> windowKit;
  std::unique_ptr<GtkAlertPresenter> alerts;
  std::unique_ptr<GtkSheetPanelPresenter> panels;
  std::unique_ptr<AudioRuntime> audio;
  std::unique_ptr<OnboardingPresenterFactory> onboarding;
  // Null until first asked for, then the same store is handed to every caller.
  std::shared_ptr<GenericPasswordStore> keychain;
  // Kept apart from `keychain` because it is made with Unlocking::never; sharing one object would
  // give both uses the same unlocking rule.
  std::shared_ptr<GenericPasswordStore> spoolKeychain;
  // Three states: no value before the first question, then the stored answer. A stored false
  // counts as an answer too, so a failed check is not run again.
  std::optional<bool> signedBundle;
  // Without a value, new transports keep their ordinary trust. It is looked at each time a
  // transport is made.
  std::optional<std::filesystem::path> trustedAuthoritiesForTesting;
  // Where the cursor mirrors measure the panes: every pane is a WebKitGTK
  // view of this process.
  GtkWebViewGeometry paneGeometry{[](const WebView& web) -> GtkWidget* {
    // A WebView of another class gives a null widget here instead of a bad cast.
    const auto* view = dynamic_cast<const WebKitGtkWebView*>(&web);
    return view ? view->widget() : nullptr;
  }};
};

namespace {

// The pane web view the cursor mirrors name by `identity`: the shell's, the
// shown note editor's or the open recording panel's; none when no pane has that identity now.
std::shared_ptr<WebView> paneWebView(AppDelegate& delegate, std::uint64_t identity) {
  // Asks the panes in turn: shell, editor, recording panel. The windows and owners are read anew
  // on each call, so a pane that was replaced or closed since the last call is not returned from
  // an old copy.
  WindowState& windows = delegate.windows();
  // The shell must exist as well as match: after it is gone its serial may still stand in
  // WindowState, and the search then goes on to the other panes.
  if (windows.shell && identity == windows.shellSerial) return windows.shell->sharedWeb();
  // The cast gives null both when no editor is there and when the editor is of another class, so
  // either case moves on to the recording panel.
  if (auto* editor = dynamic_cast<EditorHost*>(windows.editor.get());
      editor && editor->liveWebIdentity() == identity)
    return editor->liveWebView();
  // The panel is returned only if the owner finds one for this identity; a null result falls
  // through to the final null.
  if (auto* recording = dynamic_cast<RecordingOwner*>(delegate.owners().recording.get()))
    if (std::shared_ptr<WebView> panel = recording->panelWebView(identity)) return panel;
  return nullptr;
}

// The application's owners with the real note editor: its GTK views go
// where the main window keeps the editor, its page comes from the resources.
std::function<AppOwners(AppDelegate&)> ownersWithEditor(LinuxAppServices::State& state) {
  // The returned function outlives this call, so it captures a pointer to the heap-held State and
  // not the reference parameter. Nothing is built until the function is called with a delegate.
  LinuxAppServices::State* s = &state;
  return [s](AppDelegate& delegate) {
    // Starts from the common set of owners and replaces parts of it below. The environments made
    // further down read this set, so it has to come first.
    AppOwners owners = makeApplicationOwners(delegate);
    EditorHostFactory::Parts parts;
    parts.webViews = &s->webViews;
    parts.executor = &s->executor;
    // Runs when the editor host asks for its views, not here. Each call makes a new set and places
    // its widget in the main window, so the window kit must still exist at that time.
    parts.views = [s]() -> std::shared_ptr<EditorHostViews> {
      auto views = std::make_shared<GtkEditorHostViews>(*s->desktop);
      s->windowKit->placeEditor(views->widget());
      return views;
    };
    // Left unset when no resources were found; the factory is still built, and opening the editor
    // is where that shows.
    if (!s->resources.empty()) parts.resources = s->resources;
    parts.windowSystem = GtkEditorHostViews::windowSystem();
    // One environment is shared by image authoring and by the image actions; the shared_ptr keeps
    // it alive as long as either maker is held.
    auto editorNotes =
        std::shared_ptr<AppEditorNoteEnvironment>(makeAppEditorNoteEnvironment(delegate, owners));
    parts.imageAuthoring = EditorNoteImageAuthoring::maker(editorNotes);
    // One dialog for the note images, so that it opens where the last
    // image went (at first the pictures folder).
    auto imageChooser =
        std::make_shared<GtkSaveFileChooser>([s] { return s->windowKit->gtkWindow(); },
                                             "画像を保存", GtkSaveFileChooser::picturesFolder());
    parts.noteImages = EditorNoteImageActions::maker(
        editorNotes, [s, imageChooser]() -> std::shared_ptr<SaveFileChooser> {
          // Checked at each request, as the window may not be there yet or may be gone: without a
          // window to open over, the caller gets null in place of a dialog.
          if (s->windowKit->gtkWindow() == nullptr) return nullptr;
          return imageChooser;
        });
    // `parts` is moved from here, so each field has to be set above this line.
    owners.editors = std::make_shared<EditorHostFactory>(std::move(parts));
    // Built: a missing page is now the editor's own start-up failure.
    const std::string_view name = featureName(Feature::noteEditor);
    // `standingIn` lists features by name that have no real part yet. Each real part put in takes
    // its own name off the list, otherwise the feature would still be reported as stood in for.
    std::erase_if(owners.standingIn, [name](const std::string& entry) { return entry == name; });
    AppDelegate* d = &delegate;
    // The geometry stays in State and is shared, while the lookup goes back to the delegate for
    // every identity, so it finds the panes of that moment.
    owners.cursorMirrors = std::make_shared<WebControlCursorMirrors>(
        s->paneGeometry, [d](std::uint64_t identity) { return paneWebView(*d, identity); });
    const std::string_view cursors = featureName(Feature::controlCursors);
    std::erase_if(owners.standingIn,
                  [cursors](const std::string& entry) { return entry == cursors; });
    // The summary menu and the folder navigation popup open over the main
    // window's shell page.
    if (!s->resources.empty()) {
      // Replaces the folder owner from the common set. In the other branch that owner stays as it
      // was and only a note in `unbound` tells that its popup is missing.
      owners.folders = makeFolderOwner(makeAppFolderEnvironment(delegate, owners),
                                       GtkFolderNavigationPopupFactory::make(
                                           *s->windowKit, s->webViews, s->executor, s->resources));
      owners.summaries = std::make_shared<SummaryVariantsOwner>(
          makeAppSummaryVariantsEnvironment(delegate, owners),
          GtkSummaryMenuFactory::make(*s->windowKit, s->webViews, s->executor, s->resources));
    } else {
      // Without their pages the folder navigation's popup closes as it
      // opens, and the summary menu as it is asked for.
      owners.unbound.emplace_back("folders: the navigation popup");
      owners.summaries = std::make_shared<SummaryVariantsOwner>(
          makeAppSummaryVariantsEnvironment(delegate, owners),
          [](const SummaryMenuAnchor&, const nlohmann::json&, SummaryMenuOpeningModality,
             std::function<bool()>) -> std::unique_ptr<SummaryMenuHost> {
            throw std::runtime_error("the summary menu's page is not installed");
          });
      owners.unbound.emplace_back("summaries: the summary menu");
    }
    // Runs after both branches, since a SummaryVariantsOwner was put in either way; the missing
    // menu is told by `unbound` instead.
    const std::string_view summaries = featureName(Feature::summaries);
    std::erase_if(owners.standingIn,
                  [summaries](const std::string& entry) { return entry == summaries; });
    return owners;
  };
}

// The documents' dialogs over the main window: one open dialog for the
// application, so it opens in the folder last chosen from.
std::shared_ptr<FolderFilesPlatform> makeFolderFilesPlatform(ModalRegistry& modals,
                                                             GtkMainWindowKit& kit) {
  // The functions below hold `kit` by reference, so the platform must not be used after the window
  // kit is destroyed.
  auto platform = std::make_shared<FolderFilesPlatform>();
  // Made once and captured by shared_ptr, so every later request returns this same dialog object
  // and what it remembers.
  auto open = std::make_shared<GtkOpenFileChooser>(modals, [&kit] { return kit.gtkWindow(); });
  platform->openChooser = [&kit, open]() -> std::shared_ptr<FileChooser> {
    if (kit.gtkWindow() == nullptr) return nullptr;
    return open;
  };
  // Unlike the open dialog, a new save dialog is made for each request, so one save's dialog
  // object is not carried into the next.
  platform->saveChooser = [&kit]() -> std::shared_ptr<SaveFileChooser> {
    if (kit.gtkWindow() == nullptr) return nullptr;
    return std::make_shared<GtkSaveFileChooser>([&kit] { return kit.gtkWindow(); }, "資料を保存");
  };
  return platform;
}

}  // namespace

LinuxAppServices::LinuxAppServices(GtkApplicationHost& host, LaunchEnvironment environment,
                                   std::vector<std::string> arguments)
    : state_(std::make_unique<State>(host, std::move(environment), std::move(arguments))) {
  State& s = *state_;
  // A missing folder does not stop the constructor: it is logged, `resources` stays empty, and the
  // parts that can do without it are still made.
  if (std::optional<std::filesystem::path> root = AppResources::root())
    s.resources = *root;
  else
    log::error(kDomain, "the packaged resources cannot be found");
  // Comes first because the window kit, the sheet presenter and the account sheets are all given a
  // reference to it.
  s.desktop = std::make_unique<GtkDesktopSettings>();
  s.menu = std::make_unique<GtkAppMenu>(host.application());
  // Lets the menu's edit commands reach a focused web view, which takes them by WebKit's command
  // names.
  s.menu->editFocused = editWebView;
  // Takes references to the desktop settings and the menu, so both must be made above and
  // destroyed later than the kit.
  s.windowKit = std::make_unique<GtkMainWindowKit>(GtkMainWindowKit::Services{
      .main = s.executor,
      .desktop = *s.desktop,
      .application = host,
      .menu = *s.menu,
      .webViews = s.webViews,
      .resources = s.resources,
  });
  // The functions below capture this plain pointer and call gtkWindow() each time they need a
  // parent. The main window can therefore open after this constructor has run.
  GtkMainWindowKit* kit = s.windowKit.get();
  s.alerts = std::make_unique<GtkAlertPresenter>(s.modals, [kit] { return kit->gtkWindow(); });
  // Layout and colours are passed in as functions, and each sheet's window is registered with the
  // application host through the last one.
  s.panels = std::make_unique<GtkSheetPanelPresenter>(
      s.modals, *s.desktop, NorvaleAppearance::page, NorvaleAppearance::text,
      [](bool heading, double width, UISize parent, bool close, double scroller,
         const std::function<double(double)>& fitting) {
        return StableSheetContent::layout(heading, width, parent, close, scroller, fitting);
      },
      [&host](GtkWindow* sheet) { host.addWindow(sheet); });
  s.brand = std::make_unique<GtkBrandImages>((s.resources / AppResources::kBrandFolder).string());
  // Given the brand images by reference, so they are made just above and released after this
  // factory.
  s.accountSheets = std::make_unique<GtkAccountSheetFactory>(
      *s.desktop, *s.brand,
      GtkAccessRequestPanelView::Palette{
          .page = NorvaleAppearance::page,
          .text = NorvaleAppearance::text,
          .secondary = NorvaleAppearance::secondary,
          .action = NorvaleAppearance::action,
          .border = NorvaleAppearance::border,
      },
      [&host](GtkWindow* window) { host.addWindow(window); });
  // Made before the onboarding factory, which holds a reference to it.
  s.audio = std::make_unique<AudioRuntime>(s.executor);
  // A copy for the function below to capture by value, so reading the bundle's facts does not go
  // through State.
  std::filesystem::path resources = s.resources;
  s.onboarding = std::make_unique<OnboardingPresenterFactory>(OnboardingPresenterFactory::Services{
      .main = s.executor,
      .webViews = s.webViews,
      .audio = *s.audio,
      .application = host,
      .parent = [kit] { return kit->gtkWindow(); },
      .resources = resources,
      .bundleInfo = [resources] { return AppResources::bundleInfo(resources); },
  });
}

// Users go before what they use: onboarding before the audio it refers to, the account sheets
// before the brand images, the presenters before the window kit that gives them a parent, and the
// kit before the menu and desktop settings. The executor, the modal registry and the web view
// factory are plain members and go last, with State itself.
LinuxAppServices::~LinuxAppServices() {
  State& s = *state_;
  s.onboarding.reset();
  s.audio.reset();
  s.panels.reset();
  s.accountSheets.reset();
  s.brand.reset();
  s.alerts.reset();
  s.windowKit.reset();
  s.menu.reset();
  s.desktop.reset();
}

// Each call returns a new bundle over the same State: two bundles share the window kit, alerts and
// key stores, but have their own preferences object and their own platform parts such as audio and
// chat.
AppServices LinuxAppServices::appServices(AppObserver* observer) {
  State& s = *state_;
  std::filesystem::path resources = s.resources;
  // Without resources there is no installation to take a route from.
  auto launchSettings = [resources] {
    return resources.empty() ? nlohmann::json::object() : AppResources::launchSettings(resources);
  };
  // Calls the settings function right away to work out the route; the same function also goes into
  // the bundle, where it can be called again.
  ProductionAPI production =
      productionDeployment(s.environment, launchSettings(), NORVALE_PRODUCTION_SECOND_LINK_ORIGIN);
  State* state = &s;
  // Stays without a value when there are no resources, so no path to a file that cannot be there
  // is passed on.
  std::optional<std::filesystem::path> icon;
  if (!resources.empty()) icon = resources / AppResources::kBrandFolder / kIconFile;
  return AppServices{
      .main = s.executor,
      .environment = s.environment,
      .arguments = s.arguments,
      .launchSettings = launchSettings,
      .bundleInfo = [resources] { return AppResources::bundleInfo(resources); },
      .validSignedLaunchBundle =
          [state] {
            // Reads a few hundred file facts: once per run is enough.
            if (!state->signedBundle) state->signedBundle = validSignedLaunchBundle();
            // Holds a value by now in either case: the one just found, or the one kept from an
            // earlier question.
            return *state->signedBundle;
          },
      .makeTransport = [state]() -> std::unique_ptr<HTTPTransport> {
        // A new transport for every call, owned by the caller; they have the executor in common.
        auto transport = std::make_unique<SoupHTTPTransport>(state->executor);
        if (state->trustedAuthoritiesForTesting) {
          try {
            transport->trustOnlyAuthoritiesForTesting(*state->trustedAuthoritiesForTesting);
          } catch (const std::exception& error) {
            // The transport then trusts what the system trusts: the
            // test's server is refused, which the test reports.
            log::error(kDomain, error.what());
          }
        }
        return transport;
      },
      .keychain = [state]() -> std::shared_ptr<GenericPasswordStore> {
        // Made at the first request, so a run that never asks for the key store does not create
        // one.
        if (!state->keychain)
          state->keychain = std::make_shared<SecretServiceGenericPasswordStore>();
        return state->keychain;
      },
      .spoolKeychain = [state]() -> std::shared_ptr<GenericPasswordStore> {
        if (!state->spoolKeychain) {
          // This store must not raise an unlock prompt, so it is made with a rule of its own and
          // not taken from `keychain`.
          state->spoolKeychain = std::make_shared<SecretServiceGenericPasswordStore>(
              SecretServiceGenericPasswordStore::Unlocking::never);
        }
        return state->spoolKeychain;
      },
      .userDefaults = makeUserDefaults(s.environment),
      .icon = icon,
      .application = s.host,
      .menu = *s.menu,
      .alerts = *s.alerts,
      .modals = s.modals,
      .panels = *s.panels,
      .desktop = *s.desktop,
      .windowKit = *s.windowKit,
      .browser = s.browser,
      .makeLoopback = [state]() -> std::unique_ptr<OAuthLoopback> {
        // The caller owns the server; the callback rule is passed as a plain function, so the
        // server needs nothing else from the login code.
        return std::make_unique<OAuthLoopbackServer>(state->executor, &OAuthCallback::accepted);
      },
      .accountSheets = *s.accountSheets,
      .clipboard = s.clipboard,
      .webViews = s.webViews,
      .makeOnboardingAudioSetup =
          [state](std::filesystem::path, UISize size, std::shared_ptr<AudioSetupStageHost> host) {
            // The path given to this function is left unnamed and unused: the factory already got
            // the resources folder in the constructor.
            return state->onboarding->make(size, std::move(host));
          },
      .makeMeetingGuide =
          [state](std::filesystem::path guideResources, UISize size,
                  std::function<void(bool)> onExit) {
            // Read when the guide is made, and the panel function below asks the kit for its
            // window later still, when the panel needs a parent.
            GtkMainWindowKit* kit = state->windowKit.get();
            MeetingGuideEnvironment environment{
                .webViews = &state->webViews,
                .executor = &state->executor,
                .makePanel = [kit](std::string title,
                                   UISize panelSize) -> std::unique_ptr<MeetingGuidePanel> {
                  return std::make_unique<GtkMeetingGuidePanel>([kit] { return kit->gtkWindow(); },
                                                                title, panelSize);
                },
            };
            // The environment, the resources path and the exit callback are moved into the
            // presenter, which the caller then owns.
            return std::make_unique<MeetingGuidePresenter>(
                std::move(environment), std::move(guideResources), size, std::move(onExit));
          },
      .makeTitleAutosave = DebouncedNoteTitleAutosave::factory(state->executor),
      .productionAPI = std::move(production),
      .makeOwners = ownersWithEditor(s),
      .localBackendFactory = nullptr,
      .observer = observer,
      .audio = makeAudioPlatform(*s.audio, *s.windowKit, s.executor, s.resources),
      .chat = makeChatPlatform(*s.windowKit, s.modals, *s.desktop, s.resources),
      .calendar = makeCalendarPlatform(*s.windowKit),
      .meetingActivity = makeMeetingActivityPlatform(*s.brand, *s.windowKit, s.resources),
      .makeSharingControls = []() -> std::unique_ptr<SharingPanelControls> {
        return std::make_unique<GtkSharingPanelControls>();
      },
      .recipeEditor = makeRecipeEditorPlatform(*s.windowKit, s.resources),
      .folderFiles = makeFolderFilesPlatform(s.modals, *s.windowKit),
  };
}

// The accessors from here on lend references to parts this object owns. They hold from the end of
// the constructor until the destructor starts; past that the pointers behind most of them are
// reset.
GLibExecutor& LinuxAppServices::executor() {
  return state_->executor;
}

GtkApplicationHost& LinuxAppServices::host() {
  return state_->host;
}

GtkMainWindowKit& LinuxAppServices::windowKit() {
  return *state_->windowKit;
}

GtkAppMenu& LinuxAppServices::menu() {
  return *state_->menu;
}

GtkSheetPanelPresenter& LinuxAppServices::panels() {
  return *state_->panels;
}

GtkAlertPresenter& LinuxAppServices::alerts() {
  return *state_->alerts;
}

ModalRegistry& LinuxAppServices::modals() {
  return state_->modals;
}

AudioRuntime& LinuxAppServices::audio() {
  return *state_->audio;
}

OnboardingPresenterFactory& LinuxAppServices::onboarding() {
  return *state_->onboarding;
}

// Must be called before the transports it is meant for are made, since transports that already
// exist keep the trust they started with. The path is only stored here; a file that cannot be used
// shows up as a logged error when a transport is made.
void LinuxAppServices::trustOnlyAuthoritiesForTesting(std::filesystem::path authorities) {
  state_->trustedAuthoritiesForTesting = std::move(authorities);
}

}  // namespace norvale
