#include "app/WindowEvents.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/WindowEventsEnvironment.h"
#include "base/async/Executor.h"
#include "features/account/flows/AccountFlows.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/chat/flows/ChatState.h"
#include "features/home/flows/HomeFlows.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/summaries/flows/SummaryFlows.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

WindowEvents::WindowEvents(std::unique_ptr<WindowEventsEnvironment> environment)
    : environment_(std::move(environment)) {}

WindowEvents::~WindowEvents() = default;

void WindowEvents::observe() {
  MainWindow* window = environment_->mainWindow();
  if (window == nullptr || subscription_) return;
  last_ = window->presence();
  WeakPtr<WindowEventsEnvironment> weak = environment_->weakPtr();
  const std::uint64_t identity = window->identity();
  window->onCloseRequest = [weak, identity] {
    if (WindowEventsEnvironment* self = weak.get()) self->windowShouldClose(identity);
  };
  subscription_ = window->observe([this, weak](const WindowEvent& event) {
    WindowEventsEnvironment* self = weak.get();
    if (self == nullptr || self->mainWindow() == nullptr) return;
    if (event.kind == WindowEventKind::resized) self->windowDidResize();
    if (event.kind == WindowEventKind::presenceChanged)
      presenceChanged(self->mainWindow()->presence());
  });
  environment_->application().onActiveChanged = [weak](bool active) {
    WindowEventsEnvironment* self = weak.get();
    if (self == nullptr) return;
    if (active)
      self->applicationDidBecomeActive();
    else
      self->applicationDidResignActive();
  };
}

void WindowEvents::presenceChanged(const WindowPresence& presence) {
  const WindowPresence before = std::exchange(last_, presence);
  if (presence.minimized && !before.minimized) environment_->windowDidMiniaturize();
  if (!presence.minimized && before.minimized) environment_->windowDidDeminiaturize();
  if (presence.active && !before.active) environment_->windowDidBecomeKey();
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
  WindowEventsEnvironment& d = *environment_;
  MainWindow* main = d.mainWindow();
  if (main == nullptr || main->identity() != window) return true;
  closeWaiting_ = false;
  const ChatState& chat = d.chat();
  // The selected chat is opening, closing or coming back: the close
  // follows as soon as it is there.
  if (chatSelectionMoving(chat)) {
    closeWaiting_ = true;
    return false;
  }
  WeakPtr<WindowEventsEnvironment> weak = d.weakPtr();
  if (!d.calendar().statusItemShown()) {
    // Nothing outside the window could bring a hidden window back: the
    // application would run on unseen. Closing it quits instead, exactly as
    // the menu's quit does: the guard asks about a running recording and
    // unsaved work, and says why when it must refuse.
    if (d.terminating()) return false;
    d.requestQuit(QuitSource::windowClose);
    return false;
  }
  if (chat.selectedChatPresented) {
    d.homeFlows().closeSelectedChat(
        [weak] {
          WindowEventsEnvironment* self = weak.get();
          if (self != nullptr && self->mainWindow()) self->mainWindow()->hide();
        },
        {});
    return false;
  }
  if (d.audioCaptureRequiresEnd()) {
    d.noteDocuments()->showAudioCloseNotice();
    return false;
  }
  const ShellWindowActionPolicy policy = d.windowActionPolicy();
  if (!policy.windowAvailable || d.terminating()) return false;
  if (!policy.blockers.empty()) {
    closeWaiting_ = std::all_of(policy.blockers.begin(), policy.blockers.end(), passing);
    return false;
  }
  d.summaries().closeSummaryMenu(false);
  d.homeFlows().closeNoteRewriteReview();
  main->hide();
  return false;
}

void WindowEvents::stateChanged() {
  if (!closeWaiting_) return;
  WindowEventsEnvironment& d = *environment_;
  MainWindow* main = d.mainWindow();
  if (main == nullptr || !main->presence().visible || d.terminating()) {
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
  WeakPtr<WindowEventsEnvironment> weak = d.weakPtr();
  const std::uint64_t identity = main->identity();
  d.mainExecutor().post([weak, identity] {
    if (WindowEventsEnvironment* self = weak.get()) self->windowShouldClose(identity);
  });
}

void WindowEvents::windowWillClose(std::uint64_t window) {
  WindowEventsEnvironment& d = *environment_;
  MainWindow* main = d.mainWindow();
  if (main == nullptr || main->identity() != window) return;
  d.accountFlows().closeMeetingGuide();
  d.summaries().closeSummaryMenu(false);
  d.forgetLaunchSheet();
  if (d.workspaceSignInRunning()) d.accountFlows().cancelLogin();
  d.advanceRequestGeneration();
  // The document is revoked but the editor host stays: only the launch
  // makes one, and dropping it would leave the note screen dead for the run.
  if (NoteEditorHost* editor = d.editor()) editor->revoke(EditorRevokeReason::windowClosed);
  d.forgetOpenNote();
  d.settingsFlows().resetSettings();
  d.stopMissionControlMonitor();
  d.homeFlows().closeChat(false);
  d.recordingFlows().closeAudio();
}

void WindowEvents::windowDidBecomeKey() {
  environment_->accountFlows().presentLaunchSheetIfReady();
}

void WindowEvents::windowDidMiniaturize() {
  stopEditorImageWork();
  environment_->homeFlows().closeNoteRewriteReview();
}

void WindowEvents::windowDidDeminiaturize() {
  environment_->homeFlows().bindNoteRewriteToCurrentChat();
}

void WindowEvents::applicationDidResignActive() {
  stopEditorImageWork();
}

void WindowEvents::applicationDidBecomeActive() {
  if (environment_->settingsOpen()) environment_->settingsFlows().refreshLaunchAtLogin();
  environment_->homeFlows().bindNoteRewriteToCurrentChat();
}

bool WindowEvents::applicationShouldHandleReopen() {
  WindowEventsEnvironment& d = *environment_;
  MainWindow* window = d.mainWindow();
  if (window == nullptr) return true;
  if (window->presence().minimized) window->deminiaturize();
  window->present();
  d.application().activateIgnoringOtherApps();
  d.homeFlows().bindNoteRewriteToCurrentChat();
  return true;
}

void WindowEvents::stopEditorImageWork() {
  if (NoteEditorHost* editor = environment_->editor()) editor->stopImageWork();
}

}  // namespace norvale
