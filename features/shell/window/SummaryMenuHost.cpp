/*
 * Ties a shell page, its panel and the parent window's events into one menu that ends through
 * close() or destruction. The constructor checks the request, builds the page and panel, places
 * the panel, and connects the page client and window observer before it starts the page. Later
 * states enter through update() and page commands through handle(); both ask SummaryMenuModel to
 * judge them against the state the shell last projected. The owner's callbacks may destroy the
 * host, so code that runs after them uses locals or a weak pointer.
 */
#include "features/shell/window/SummaryMenuHost.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/bridge/ShellCommand.h"
#include "base/check/Verify.h"
#include "base/json/BridgeFailure.h"
#include "features/shell/rules/SummaryMenuAnchor.h"
#include "features/shell/window/SummaryMenuModel.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/PaneSurface.h"
#include "platform/ui/PopupPanelView.h"
#include "platform/ui/UIWindow.h"
#include "platform/web/WebView.h"

namespace norvale {
namespace {

using nlohmann::json;

// Static because lastState() returns a reference, which must outlive the call.
const json& emptyState() {
  static const json empty = json::object();
  return empty;
}

}  // namespace

// Reports of the menu's page; holds the menu weakly.
class SummaryMenuHost::PageClient final : public ShellHostClient {
 public:
  explicit PageClient(WeakPtr<SummaryMenuHost> host) : host_(std::move(host)) {}

  void shellPresented() override {
    SummaryMenuHost* host = host_.get();
    // A late report must not reveal or focus a menu that has closed or whose context has passed.
    if (!host || host->closed_ || !host->isCurrent()) return;
    host->presentationGate_->reveal();
    host->shell_->web().focus();
  }
  void shellCommand(const ShellCommand& command) override {
    if (SummaryMenuHost* host = host_.get()) host->handle(command);
  }
  void shellFailed() override {
    if (SummaryMenuHost* host = host_.get()) host->close(RestoreFocus::no);
  }

 private:
  WeakPtr<SummaryMenuHost> host_;
};

SummaryMenuHost::SummaryMenuHost(SummaryMenuEnvironment environment, SummaryMenuSource source,
                                 const SummaryMenuAnchor& anchor, const json& state,
                                 SummaryMenuOpeningModality openingModality,
                                 std::optional<std::filesystem::path> resourceOverride,
                                 std::function<bool()> isCurrent) {
  // Checked before the moves below empty `environment`.
  VERIFY(environment.shell.executor && environment.makePanel);
  executor_ = environment.shell.executor;
  VERIFY(executor_->isCurrent());
  presentationGate_ = std::make_unique<WKPresentationGate>(*environment.shell.executor);

  UIWindow* window = source.window;
  // Both refusals come before the page and the panel exist, so there is nothing on screen to take
  // back.
  if (!window) throw BridgeFailure(BridgeFailure::Kind::badFrame);
  UIRect anchorRect{anchor.x(), anchor.y(), anchor.width(), anchor.height()};
  UISize sourceSize{source.frameInContent.width, source.frameInContent.height};
  if (!SummaryMenuModel::canOpen(state, anchorRect, sourceSize, window->contentSize()))
    throw BridgeFailure(BridgeFailure::Kind::badFrame);

  isCurrent_ = std::move(isCurrent);
  parent_ = window;
  // The panel is made with the page's view, and concealed before the main
  // loop can draw it.
  environment.shell.surfaceFor = [this, window,
                                  makePanel = std::move(environment.makePanel)](WebView& page) {
    panel_ = makePanel(*window, page);
    VERIFY(panel_.view && panel_.surface && panel_.page);
    presentationGate_->conceal(panel_.surface);
    return panel_.page;
  };
  shell_ = std::make_unique<ShellHost>(std::move(environment.shell), std::move(resourceOverride),
                                       openingModality, false);

  // Shifts the anchor from the source view's coordinates to the window content's: a source at (10,
  // 20) with an anchor at (120, 60) gives (130, 80).
  anchorPoint_ = {source.frameInContent.x + anchor.x(), source.frameInContent.y + anchor.y()};
  anchorHeight_ = anchor.height();
  // Needs parent_, the anchor fields and the panel, and returns without effect if the parent or
  // the panel is absent.
  resize(state);

  WeakPtr<SummaryMenuHost> weak = weakFactory_.weakPtr();
  shell_->setClient(std::make_shared<PageClient>(weak));

  // Every left or right press in the window reaches its view unchanged;
  // one outside the panel ends the menu. Presses in other windows are not
  // seen at all.
  windowObserver_ = window->observe([weak](const WindowEvent& event) {
    SummaryMenuHost* host = weak.get();
    if (!host || host->closed_) return;
    switch (event.kind) {
      case WindowEventKind::pointerPressed:
        // The point is tested against the panel's current frame, which changes when an update
        // alters the layout.
        if (!host->panel_.view->frame().contains(event.point)) host->close(RestoreFocus::no);
        return;
      case WindowEventKind::resized:
      case WindowEventKind::resignedActive:
      case WindowEventKind::closing:
        host->close(RestoreFocus::no);
        return;
      case WindowEventKind::presenceChanged:
        return;
    }
  });

  // The client and the observer are in place by now, so nothing reported once the page starts is
  // lost.
  shell_->publish(state, std::nullopt);
  shell_->start();
}

SummaryMenuHost::~SummaryMenuHost() {
  // First, so that a callback set off by the steps below finds no host. onClose is not called from
  // here. After an earlier close() the gate, shell and panel are told to stop a second time.
  weakFactory_.invalidateWeakPtrs();
  windowObserver_.reset();
  if (presentationGate_) presentationGate_->cancel();
  if (shell_) shell_->close();
  if (panel_.view) panel_.view->remove();
}

const json& SummaryMenuHost::lastState() const {
  const auto& projected = shell_->projected();
  return projected ? *projected : emptyState();
}

void SummaryMenuHost::resize(const json& state) {
  if (!parent_ || !panel_.view) return;
  panel_.view->setFrame(
      SummaryMenuModel::frame(state, parent_->contentSize(), anchorPoint_, anchorHeight_));
}

void SummaryMenuHost::update(const json& state) {
  VERIFY(executor_->isCurrent());
  if (closed_ || !isCurrent()) return close(RestoreFocus::no);
  // Compared before publishing, while the shell still holds the older state.
  switch (SummaryMenuModel::update(state, lastState())) {
    case SummaryMenuModel::Update::close:
      return close(RestoreFocus::no);
    case SummaryMenuModel::Update::ignore:
      return;
    case SummaryMenuModel::Update::relayout:
      // The panel takes its new size before the page is given the state that needs it.
      resize(state);
      shell_->publish(state, std::nullopt);
      return;
  }
}

void SummaryMenuHost::handle(const ShellCommand& command) {
  if (closed_ || !isCurrent()) return close(RestoreFocus::no);
  SummaryMenuCommand menuCommand{command.action(), command.contextEpoch(), command.payload()};
  switch (SummaryMenuModel::handle(menuCommand, lastState())) {
    case SummaryMenuModel::Outcome::close:
      return close(RestoreFocus::no);
    case SummaryMenuModel::Outcome::closeRestoringFocus:
      return close(RestoreFocus::yes);
    case SummaryMenuModel::Outcome::republish: {
      shell_->republish();
      return;
    }
    case SummaryMenuModel::Outcome::ignore:
      return;
    case SummaryMenuModel::Outcome::dispatch:
      break;
  }
  // The owner learns of the close first, may destroy this host there, and
  // then receives the command.
  WeakPtr<SummaryMenuHost> weak = weakFactory_.weakPtr();
  // Copied, because the caller's command may not survive the owner destroying this host in
  // onClose.
  ShellCommand chosen = command;
  dispatchingAction_ = true;
  // Taken out before close(), which clears onAction.
  auto action = std::move(onAction);
  onAction = nullptr;
  close(RestoreFocus::no);
  if (action) action(chosen);
  // Either callback may have destroyed the host, so the flag is reset through the weak pointer.
  if (SummaryMenuHost* host = weak.get()) host->dispatchingAction_ = false;
}

void SummaryMenuHost::close(RestoreFocus restoreFocus) {
  VERIFY(executor_->isCurrent());
  if (closed_) return;
  // Set before anything else, so a nested call from the steps below or from onClose returns at
  // once.
  closed_ = true;
  presentationGate_->cancel();
  windowObserver_.reset();
  shell_->close();
  panel_.view->remove();
  parent_ = nullptr;
  onAction = nullptr;
  // Moved to a local, so the function being run survives if the owner destroys the host inside it.
  auto closed = std::move(onClose);
  onClose = nullptr;
  // Worked out before the callback, after which no member may be touched. Focus goes back only if
  // it was asked for and the context is still current.
  bool restore = restoreFocus == RestoreFocus::yes && isCurrent();
  if (closed) closed(restore);
}

}  // namespace norvale
