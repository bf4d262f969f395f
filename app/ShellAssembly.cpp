/*
 * Puts the main window together and steers the shell page through its first presentation, Mission
 * Control and failure. What it builds is mostly kept in the delegate's `WindowState`, where the
 * other methods look it up and test it for null. Serials identify the shell and the launch cover,
 * so a late callback about a replaced one is ignored. In a normal start, `firstPresentation`
 * reveals the cover, and the cover's finish callback then removes it and lets the account's launch
 * sheet appear. If the page can't be made or fails later, the failure notice is shown instead.
 */
#include "app/ShellAssembly.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppDelegate.h"
#include "app/AppObserver.h"
#include "app/MainShellClient.h"
#include "app/MainWindowKit.h"
#include "base/log/Log.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/InactiveCover.h"
#include "features/shell/window/LaunchCover.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/FailureNoticeView.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/SheetPanel.h"
#include "platform/ui/UIIdentity.h"
#include "platform/ui/UITextField.h"

namespace norvale {

namespace {

constexpr char kShellFailureText[] = "画面を読み込めませんでした。アプリを開き直してください。";
constexpr char kMetadataButtonTitle[] = "日時・参加者";

}  // namespace

void ShellAssembly::buildShell(std::optional<std::filesystem::path> resourceOverride,
                               bool showLaunchCover, const UIProfile& profile) {
  AppDelegate& d = delegate_;
  AppServices& services = d.services();
  MainWindowKit& kit = services.windowKit;
  WindowState& windows = d.windows();
  WeakPtr<AppDelegate> weak = d.weakPtr();

  d.owners().settings->localSettings().applyAppearance(
      [&services](std::optional<Appearance> appearance) {
        services.desktop.setAppearanceOverride(appearance);
      });
  // Comes after the saved setting is applied, so a known profile's appearance wins over the user's
  // stored choice.
  if (profile.known) services.desktop.setAppearanceOverride(profile.appearanceOverride());

  windows.window = &kit.makeWindow(profile.size());
  d.observeWindow();

  NoteDocumentFlows& notes = *d.owners().notes;
  // The id field first, then the title field, as the panels make them.
  std::unique_ptr<UITextField> meetingInput = services.panels.makeTextField();
  std::unique_ptr<UITextField> titleInput = services.panels.makeTextField();
  notes.installNoteInputs(std::move(meetingInput), std::move(titleInput));
  notes.setNoteKindSegment(0);
  notes.setNoteMetadataButtonTitle(kMetadataButtonTitle);
  // Prepared, hidden and without a button, before the shell is attempted, so the notice is ready
  // if making the shell fails.
  FailureNoticeView& failure = kit.failureNotice();
  failure.setText(kShellFailureText);
  failure.setButton(std::nullopt);
  failure.setVisible(false);
  failure.onButton = [weak] {
    if (AppDelegate* self = weak.get()) self->handleShellFailureRecordingAction();
  };
  windows.shellFailure = &failure;

  // An exception here doesn't end the start: the shell is left null and the branch below shows the
  // failure notice in the window. A null result without an exception takes the same branch, but
  // without the log line.
  try {
    windows.shell = kit.makeShellHost(std::move(resourceOverride));
  } catch (const std::exception& error) {
    log::warning(log::Domain::app, std::string("the shell page cannot run: ") + error.what());
    windows.shell.reset();
  }
  if (windows.shell) {
    ShellHost& shell = *windows.shell;
    // The same serial goes to the window state and to the client, and `firstPresentation` compares
    // the two. A client made with 12 is ignored once the state holds 15.
    const std::uint64_t serial = nextUIIdentity();
    windows.shellSerial = serial;
    shellClient_ = std::make_shared<MainShellClient>(weak, serial);
    shell.setClient(shellClient_);
    windows.shellOperational = true;
    kit.pinShell(shell);
  } else {
    failure.setVisible(true);
    windows.shellOperational = false;
  }

  kit.installDragRegion();
  if (windows.shell)
    kit.installNoteImageDrop(*windows.shell, [weak]() -> NoteImageDropEditor* {
      // The editor is looked up whenever it is asked for instead of being captured, because the
      // open note and whatever covers it change after the window is built.
      AppDelegate* self = weak.get();
      return self ? self->assembly().currentNoteImageDropEditor() : nullptr;
    });
  windows.inactiveCover = kit.makeInactiveCover();
  // Needs a shell because `installLaunchCover` uses `shellClient_`, which is created only in the
  // branch above where a shell exists.
  if (showLaunchCover && windows.shell) installLaunchCover();
  windows.missionControlMonitor = kit.makeMissionControlMonitor(
      [weak] {
        AppDelegate* self = weak.get();
        return self != nullptr && self->windows().window != nullptr &&
               self->windows().window->presence().visible;
      },
      [weak](bool presented) {
        if (AppDelegate* self = weak.get()) self->assembly().missionControlPresentation(presented);
      });
}

void ShellAssembly::installLaunchCover() {
  AppDelegate& d = delegate_;
  WindowState& windows = d.windows();
  windows.launchCover = d.services().windowKit.makeLaunchCover();
  const std::uint64_t coverSerial = nextUIIdentity();
  windows.launchCoverSerial = coverSerial;
  WeakPtr<AppDelegate> weak = d.weakPtr();
  shellClient_->revealCoverOnPresentation(coverSerial);
  windows.launchCover->setOnFinish([weak, coverSerial] {
    AppDelegate* self = weak.get();
    // Guards against a cover that is already gone or has been replaced: the serial captured with
    // this callback must still be the current one.
    if (self == nullptr || !self->windows().launchCover ||
        self->windows().launchCoverSerial != coverSerial)
      return;
    // The cover allows its own destruction from this callback.
    self->windows().launchCover.reset();
    // Goes through the local `self` and not the captured `weak`, since resetting the cover may
    // have destroyed this callback along with its captures.
    self->owners().account->presentLaunchSheetIfReady();
  });
}

void ShellAssembly::firstPresentation(std::uint64_t shellSerial, std::uint64_t coverSerial) {
  AppDelegate& d = delegate_;
  WindowState& windows = d.windows();
  // Both serials must match what is installed now. A repeated report after the cover was removed,
  // or one that arrives during termination, changes nothing.
  if (!windows.shell || windows.shellSerial != shellSerial || !windows.launchCover ||
      windows.launchCoverSerial != coverSerial || d.launch().terminating)
    return;
  shellClient_->coverRevealed();
  windows.revealed = true;
  windows.launchCover->reveal();
  // The one line that says, without the testing control, that a start got
  // as far as the user seeing the application.
  log::info(log::Domain::app, "the main window is revealed");
  d.owners().home->updateHomeChat();
  if (AppObserver* observer = d.services().observer)
    observer->firstPresentation(d.services().main.clock().now(ClockKind::uptime));
}

NoteImageDropEditor* ShellAssembly::currentNoteImageDropEditor() {
  AppDelegate& d = delegate_;
  const WindowState& windows = d.windows();
  // One of these conditions is enough to refuse the drop: the note must be on screen with nothing
  // over it and no transition under way. The editor is tested last, right before it is used.
  if (!windows.shell || d.shellScreen() != ShellScreen::note || !windows.shellOperational ||
      !d.owners().notes->openedNote() || d.owners().settings->settingsOpen() ||
      d.owners().activity->metadataSheet() || windows.auxiliaryPanel ||
      windows.documentTransition || windows.missionControlPresented || !windows.editor)
    return nullptr;
  return windows.editor->imageDropEditor();
}

void ShellAssembly::missionControlPresentation(bool presented) {
  AppDelegate& d = delegate_;
  WindowState& windows = d.windows();
  // Stored whatever the setting says, while the cover also needs the setting to be on. With
  // Mission Control presented and the setting off, the cover stays away, yet image drops are
  // refused and the rewrite review is closed.
  windows.missionControlPresented = presented;
  if (windows.inactiveCover)
    windows.inactiveCover->setPresented(presented &&
                                        d.owners().settings->localSettings().missionControl());
  if (presented)
    d.owners().home->closeNoteRewriteReview();
  else
    d.owners().home->bindNoteRewriteToCurrentChat();
}

void ShellAssembly::handleRendererFailure() {
  AppDelegate& d = delegate_;
  AppOwners& owners = d.owners();
  WindowState& windows = d.windows();
  // Decided once, before anything is torn down, because both branches below depend on whether a
  // capture was running when the page failed.
  const bool captureActive = captureActiveForRendererFailure(owners.recording->flowFacts());
  if (captureActive) owners.recording->keepRecordingThroughShellFailure();
  windows.shellOperational = false;
  // Stays set while the owners are closed one by one and is cleared on the last line; an early
  // return in between would leave it set.
  windows.suppressShellProjection = true;
  if (windows.editor) windows.editor->revoke(EditorRevokeReason::navigated);
  // A running capture outlives the page: only its panel is detached, and the open note and request
  // generation stay as they are. Without a capture, the audio is closed and the note is forgotten.
  if (captureActive) {
    if (owners.recording->panel()) owners.recording->detachFailedAudioPanel();
  } else {
    owners.recording->closeAudio();
    d.advanceRequestGeneration();
    d.owners().notes->forgetOpenNote();
  }
  owners.folders->closeFolderNavigationPopup();
  owners.home->closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  if (owners.activity->metadataSheet()) owners.activity->closeMetadataSheet();
  owners.home->clearMeetingList(std::nullopt, false);
  owners.account->setSharingEnabled(false);
  if (windows.shellFailure) windows.shellFailure->setVisible(true);
  owners.recording->updateShellFailureRecordingControls();
  // A page that fails before its first presentation never gets to reveal the cover, so the cover
  // is finished here to keep it from staying over the failure notice.
  if (windows.launchCover) windows.launchCover->finish();
  windows.suppressShellProjection = false;
}

}  // namespace norvale
