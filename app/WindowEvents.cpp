#include "app/WindowEvents.h"

#include <algorithm>
#include <set>

#include "app/AppDelegate.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/window/LaunchCover.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

void WindowEvents::observe() {
  MainWindow* window = delegate_.windows().window;
  if (window == nullptr || subscription_) return;
  last_ = window->presence();
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  const std::uint64_t identity = window->identity();
  window->onCloseRequest = [weak, identity] {
    if (AppDelegate* self = weak.get()) self->windowShouldClose(identity);
  };
  subscription_ = window->observe([this, weak](const WindowEvent& event) {
    AppDelegate* self = weak.get();
    if (self == nullptr || self->windows().window == nullptr) return;
    if (event.kind == WindowEventKind::resized) self->windowDidResize();
    if (event.kind == WindowEventKind::presenceChanged)
      presenceChanged(self->windows().window->presence());
  });
  delegate_.services().application.onActiveChanged = [weak](bool active) {
    AppDelegate* self = weak.get();
    if (self == nullptr) return;
    if (active)
      self->applicationDidBecomeActive();
    else
      self->applicationDidResignActive();
  };
}

void WindowEvents::presenceChanged(const WindowPresence& presence) {
  const WindowPresence before = std::exchange(last_, presence);
  if (presence.minimized && !before.minimized) delegate_.windowDidMiniaturize();
  if (!presence.minimized && before.minimized) delegate_.windowDidDeminiaturize();
  if (presence.active && !before.active) delegate_.windowDidBecomeKey();
}

namespace {

// What stands in the way of a close for a moment only: it ends by itself,
// without the person, so the close is carried out once it has. The others
// (a sheet, a question about leaving, the workspace's start-up) are on
// screen and wait for the person, who answers them first.
bool passing(ShellWindowActionPolicy::Blocker blocker) {
  using Blocker = ShellWindowActionPolicy::Blocker;
  switch (blocker) {
    case Blocker::captureOpening:
    case Blocker::summaryApplication:
    case Blocker::documentTransition:
    case Blocker::templateOpening:
    case Blocker::recipeEntry:
    case Blocker::recipeOpening:
    case Blocker::recipeResultOpening:
    case Blocker::recipeResultClosing:
    case Blocker::recipeResultReleasing:
    case Blocker::recipeEditorReleasing:
      return true;
    case Blocker::capture:
    case Blocker::exitRequest:
    case Blocker::templateQuit:
    case Blocker::templateExit:
    case Blocker::recipeEditorExit:
    case Blocker::osModal:
    case Blocker::auxiliaryPanel:
    case Blocker::metadataSheet:
    case Blocker::workspaceResolution:
      return false;
  }
  return false;
}

bool chatSelectionMoving(const ChatState& chat) {
  return chat.selectedChatEntryPending || chat.selectedChatClosing ||
         chat.selectedChatReturnPending;
}

}  // namespace

bool WindowEvents::windowShouldClose(std::uint64_t window) {
  AppDelegate& d = delegate_;
  MainWindow* main = d.windows().window;
  if (main == nullptr || main->identity() != window) return true;
  closeWaiting_ = false;
  const ChatState& chat = d.chat();
  // The selected chat is opening, closing or coming back: the close
  // follows as soon as it is there.
  if (chatSelectionMoving(chat)) {
    closeWaiting_ = true;
    return false;
  }
  WeakPtr<AppDelegate> weak = d.weakPtr();
  if (!d.owners().calendar->statusItemShown()) {
    // Nothing outside the window could bring a hidden window back: the
    // application would run on unseen. Closing it quits instead, exactly as
    // the menu's quit does: the guard asks about a running recording and
    // unsaved work, and says why when it must refuse.
    if (d.launch().terminating) return false;
    d.termination().request(QuitSource::windowClose);
    return false;
  }
  if (chat.selectedChatPresented) {
    d.owners().home->closeSelectedChat(
        [weak] {
          AppDelegate* self = weak.get();
          if (self != nullptr && self->windows().window) self->windows().window->hide();
        },
        {});
    return false;
  }
  if (d.audioCaptureRequiresEnd()) {
    d.owners().notes->showAudioCloseNotice();
    return false;
  }
  const ShellWindowActionPolicy policy = d.windowActionPolicy();
  if (!policy.windowAvailable || d.launch().terminating) return false;
  if (!policy.blockers.empty()) {
    closeWaiting_ = std::all_of(policy.blockers.begin(), policy.blockers.end(), passing);
    return false;
  }
  d.owners().summaries->closeSummaryMenu(false);
  d.owners().home->closeNoteRewriteReview();
  main->hide();
  return false;
}

void WindowEvents::stateChanged() {
  if (!closeWaiting_) return;
  AppDelegate& d = delegate_;
  MainWindow* main = d.windows().window;
  if (main == nullptr || !main->presence().visible || d.launch().terminating) {
    closeWaiting_ = false;
    return;
  }
  if (chatSelectionMoving(d.chat())) return;
  const std::set<ShellWindowActionPolicy::Blocker> blockers = d.windowActionPolicy().blockers;
  if (!blockers.empty() && std::all_of(blockers.begin(), blockers.end(), passing)) return;
  // Asked again as the person asked it, once the change that cleared the
  // way has run to its end (a quit's question must not open inside it):
  // what is in the way then (a sheet opened meanwhile, a recording)
  // answers as it would have.
  closeWaiting_ = false;
  WeakPtr<AppDelegate> weak = d.weakPtr();
  const std::uint64_t identity = main->identity();
  d.services().main.post([weak, identity] {
    if (AppDelegate* self = weak.get()) self->windowShouldClose(identity);
  });
}

void WindowEvents::windowWillClose(std::uint64_t window) {
  AppDelegate& d = delegate_;
  MainWindow* main = d.windows().window;
  if (main == nullptr || main->identity() != window) return;
  AppOwners& owners = d.owners();
  owners.account->closeMeetingGuide();
  owners.summaries->closeSummaryMenu(false);
  d.account().launchSheetPending = false;
  if (d.windows().launchCover) d.windows().launchCover->finish();
  if (d.account().workspaceClient) owners.account->cancelLogin();
  d.advanceRequestGeneration();
  // The document is revoked but the editor host stays: only the launch
  // makes one, and dropping it would leave the note screen dead for the run.
  if (d.windows().editor) d.windows().editor->revoke(EditorRevokeReason::windowClosed);
  d.note().open.reset();
  owners.settings->resetSettings();
  if (d.windows().missionControlMonitor) d.windows().missionControlMonitor->stop();
  owners.home->closeChat(false);
  owners.recording->closeAudio();
}

void WindowEvents::windowDidBecomeKey() {
  delegate_.owners().account->presentLaunchSheetIfReady();
}

void WindowEvents::windowDidMiniaturize() {
  stopEditorImageWork();
  delegate_.owners().home->closeNoteRewriteReview();
}

void WindowEvents::windowDidDeminiaturize() {
  delegate_.owners().home->bindNoteRewriteToCurrentChat();
}

void WindowEvents::applicationDidResignActive() {
  stopEditorImageWork();
}

void WindowEvents::applicationDidBecomeActive() {
  if (delegate_.settings().settingsOpen) delegate_.owners().settings->refreshLaunchAtLogin();
  delegate_.owners().home->bindNoteRewriteToCurrentChat();
}

bool WindowEvents::applicationShouldHandleReopen() {
  AppDelegate& d = delegate_;
  MainWindow* window = d.windows().window;
  if (window == nullptr) return true;
  if (window->presence().minimized) window->deminiaturize();
  window->present();
  d.services().application.activateIgnoringOtherApps();
  d.owners().home->bindNoteRewriteToCurrentChat();
  return true;
}

void WindowEvents::stopEditorImageWork() {
  if (delegate_.windows().editor) delegate_.windows().editor->stopImageWork();
}

}  // namespace norvale
