/*
 * Runs a floating panel whose page shows the folder navigation list, from opening to one
 * dismissal. The constructor checks the opener, builds a ShellHost on a concealed panel, attaches
 * the page client and window observer, then publishes the first state and starts the page. Later
 * states go through publish(), which also refits the panel, while page commands pass through
 * handle(), which drops stale ones. Page failure, window events and permitted outside presses end
 * in close(). Callbacks from page and window hold the popup weakly, since they may arrive after it
 * is gone.
 */
#include "features/shell/popup/FolderNavigationPopupHost.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/bridge/ShellCommand.h"
#include "base/check/Verify.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/PaneSurface.h"
#include "platform/ui/PopupPanelView.h"
#include "platform/ui/UIWindow.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

const std::set<std::string, std::less<>>& popupActions() {
  static const std::set<std::string, std::less<>> actions = {
      "FOLDER_NAV_POPUP_CLOSE", "FOLDER_NAV_POPUP_PAGE", "FOLDER_NAV_OPEN", "FOLDER_NAV_RETRY"};
  return actions;
}

// A null object, a missing key or a number outside 0 to kMaxSafeInteger gives no value. Two
// missing counters compare equal, so callers must test for presence first.
std::optional<std::int64_t> counterAt(const json* object, const char* key) {
  return integer(object != nullptr ? member(*object, key) : nullptr, 0, kMaxSafeInteger);
}

// Null passes through, so calls can be nested and a missing level anywhere gives null.
const json* objectAt(const json* object, const char* key) {
  const json* value = object != nullptr ? member(*object, key) : nullptr;
  return value != nullptr && value->is_object() ? value : nullptr;
}

}  // namespace

// Without a page there is room for one row, and a failed page has its own height whatever items it
// holds. Otherwise three items and a next token give 3 * kRow + kFooter, and an empty list still
// takes one row, both capped at kMaximumHeight.
double FolderNavigationPopupHost::contentHeight(const json& state) {
  const json* page = objectAt(objectAt(objectAt(&state, "folderNavigationState"), "popup"), "page");
  if (page == nullptr) return kRow;
  const json* phase = member(*page, "phase");
  if (phase != nullptr && *phase == "FAILED") return kFailed;
  const json* items = member(*page, "items");
  const double rows = items != nullptr && items->is_array() ? double(items->size()) : 0;
  double height = kRow * std::max(rows, 1.0);
  const json* previous = member(*page, "previousPageToken");
  const json* next = member(*page, "nextPageToken");
  if ((previous != nullptr && previous->is_string()) || (next != nullptr && next->is_string()))
    height += kFooter;
  return std::min(height, kMaximumHeight);
}

UIRect FolderNavigationPopupHost::frame(UIRect anchor, double height, UISize content) {
  // The size is cut to the content first because the clamps below depend on it. An opener at x
  // 300, 40 wide, ends at 340, so a panel 200 wide would start at 140.
  const double width = std::min(content.width - 2 * kMargin, kWidth);
  height = std::min(content.height - 2 * kMargin, height);
  // Right edges aligned, then kept inside the content; 4 below the opener,
  // the last clamp winning.
  double x = anchor.x + anchor.width - width;
  x = std::max(x, kMargin);
  x = std::min(x, content.width - width - kMargin);
  double y = anchor.y + anchor.height + kGap;
  y = std::max(y, kMargin);
  // When there is too little room below, the panel slides up, over the opener if need be, rather
  // than flipping to its other side.
  y = std::min(y, content.height - height - kMargin);
  return {x, y, width, height};
}

// Reports of the popup's page; holds the popup weakly.
class FolderNavigationPopupHost::PageClient final : public ShellHostClient {
 public:
  explicit PageClient(WeakPtr<FolderNavigationPopupHost> host) : host_(std::move(host)) {}

  void shellPresented() override {
    FolderNavigationPopupHost* host = host_.get();
    if (host && !host->closed_ && host->isCurrent()) host->presentationGate_->reveal();
  }
  // Once the popup's page reports its list ready, the keyboard goes there.
  void navigationPopupReady() override {
    FolderNavigationPopupHost* host = host_.get();
    if (host && !host->closed_ && host->isCurrent() && host->panel_.view->isInWindow())
      host->shell_->web().focus();
  }
  void shellCommand(const ShellCommand& command) override {
    if (FolderNavigationPopupHost* host = host_.get()) host->handle(command);
  }
  void shellFailed() override {
    // Needs no test of `closed_`, because close() returns at once on a second call.
    if (FolderNavigationPopupHost* host = host_.get()) host->close(false);
  }

 private:
  WeakPtr<FolderNavigationPopupHost> host_;
};

FolderNavigationPopupHost::FolderNavigationPopupHost(FolderNavigationPopupEnvironment environment,
                                                     SummaryMenuSource source, UIRect anchor,
                                                     const json& state, std::string openToken,
                                                     std::int64_t popupRevision,
                                                     std::int64_t context,
                                                     std::function<bool()> isCurrent)
    : openToken_(std::move(openToken)),
      popupRevision_(popupRevision),
      context_(context),
      isCurrent_(std::move(isCurrent)) {
  VERIFY(environment.shell.executor && environment.makePanel);
  executor_ = environment.shell.executor;
  VERIFY(executor_->isCurrent());
  UIWindow* window = source.window;
  const UIRect view = source.frameInContent;
  // The anchor is relative to the source view and must end inside it: x 90 with width 20 needs a
  // view at least 110 wide. Both throws come before anything is built, so there is nothing to
  // undo.
  if (!window || !this->isCurrent() || view.width < anchor.x + anchor.width ||
      view.height < anchor.y + anchor.height)
    throw BridgeFailure(BridgeFailure::Kind::badFrame);
  const UISize content = window->contentSize();
  if (content.width < kMinimumContentWidth || content.height < kMinimumContentHeight)
    throw BridgeFailure(BridgeFailure::Kind::badFrame);
  parent_ = window;
  // Must exist before the ShellHost is built, since the surface callback conceals the panel
  // through it.
  presentationGate_ = std::make_unique<WKPresentationGate>(*executor_);
  environment.shell.surfaceFor = [this, window,
                                  makePanel = std::move(environment.makePanel)](WebView& page) {
    // `panel_` is used right after the ShellHost is constructed, so this callback has to run
    // during that construction.
    panel_ = makePanel(*window, page);
    VERIFY(panel_.view && panel_.surface && panel_.page);
    presentationGate_->conceal(panel_.surface);
    return panel_.page;
  };
  // Moves `environment.shell` away, which is why the executor was copied out and `surfaceFor` set
  // beforehand.
  shell_ =
      std::make_unique<ShellHost>(std::move(environment.shell), std::nullopt, std::nullopt, true);
  // Shifts the anchor from the source view into window content coordinates, the space frame()
  // works in: a view at x 200 with an anchor at 30 gives 230.
  const UIRect opener{view.x + anchor.x, view.y + anchor.y, anchor.width, anchor.height};
  panel_.view->setFrame(frame(opener, contentHeight(state), content));

  WeakPtr<FolderNavigationPopupHost> weak = weakFactory_.weakPtr();
  shell_->setClient(std::make_shared<PageClient>(weak));
  // Presses reach their views unchanged; one outside the panel asks the
  // page whether the popup may close. Until the page shows the list the
  // panel is hidden and lets presses through, and no page can answer yet:
  // any press went elsewhere, so the list does not appear over it.
  windowObserver_ = window->observe([weak](const WindowEvent& event) {
    FolderNavigationPopupHost* host = weak.get();
    if (!host || host->closed_) return;
    switch (event.kind) {
      case WindowEventKind::pointerPressed:
        if (!host->presentationGate_->isPresented())
          host->close(false);
        else if (!host->panel_.view->frame().contains(event.point))
          host->requestOutsideClose();
        return;
      case WindowEventKind::resized:
      case WindowEventKind::resignedActive:
      case WindowEventKind::closing:
        // The panel was placed for the old window size, so a resize closes it instead of laying it
        // out again.
        host->close(false);
        return;
      case WindowEventKind::presenceChanged:
        return;
    }
  });
  // Client and observer are already attached at this point, so a report or event that comes early
  // finds its receiver.
  shell_->publish(state, std::nullopt);
  shell_->start();
}

FolderNavigationPopupHost::~FolderNavigationPopupHost() {
  // Weak pointers go first, so a callback set off by the teardown finds no popup. onDismiss is not
  // called from here. After close() the steps below run a second time and have to tolerate that.
  weakFactory_.invalidateWeakPtrs();
  windowObserver_.reset();
  if (presentationGate_) presentationGate_->cancel();
  if (shell_) shell_->close();
  if (panel_.view) panel_.view->remove();
}

void FolderNavigationPopupHost::publish(const json& state) {
  VERIFY(executor_->isCurrent());
  if (closed_ || !isCurrent()) return close(false);
  if (parent_ && panel_.view->isInWindow()) {
    // The top edge stays where it was; the height follows the list.
    UIRect now = panel_.view->frame();
    const UISize content = parent_->contentSize();
    // Only height and top are refitted; x and width stay. In content 600 high, a panel at 400 that
    // grows to 250 moves up to 350 less the margin.
    now.height = std::min(content.height - 2 * kMargin, contentHeight(state));
    now.y = std::min(std::max(now.y, kMargin), content.height - now.height - kMargin);
    panel_.view->setFrame(now);
  }
  shell_->publish(state, std::nullopt);
}

void FolderNavigationPopupHost::handle(const ShellCommand& command) {
  if (closed_ || !isCurrent()) return;
  if (command.contextEpoch() != context_ || !popupActions().contains(command.action())) return;
  // Commands are judged against the state the shell last projected, not the one given at opening,
  // because the list may have moved on since.
  const std::optional<json>& projected = shell_->projected();
  const json* navigation = projected ? objectAt(&*projected, "folderNavigationState") : nullptr;
  const json* popup = objectAt(navigation, "popup");
  const json* token = popup != nullptr ? member(*popup, "openToken") : nullptr;
  // Token and revision tie the command to this opening of the popup; once the projection describes
  // another one, its commands are dropped.
  if (token == nullptr || !token->is_string() || *token != openToken_ ||
      counterAt(popup, "revision") != popupRevision_)
    return;
  const json& payload = command.payload();
  const std::optional<std::int64_t> epoch = counterAt(&payload, "navigationEpoch");
  const std::optional<std::int64_t> revision = counterAt(&payload, "projectionRevision");
  // Presence is tested first because a counter missing on both sides would compare equal. With the
  // projection at epoch 5, revision 8, a command carrying 5 and 7 was made against an older list
  // and is ignored.
  if (!epoch || !revision || epoch != counterAt(navigation, "epoch") ||
      revision != counterAt(navigation, "revision"))
    return;
  if (onAction) onAction(command);
}

void FolderNavigationPopupHost::requestOutsideClose() {
  WeakPtr<FolderNavigationPopupHost> weak = weakFactory_.weakPtr();
  shell_->navigationPopupMayClose(openToken_, context_, popupRevision_, [weak](bool mayClose) {
    // The answer comes through a callback, so the popup may be gone, closed or no longer current
    // by then, and each is tested again.
    FolderNavigationPopupHost* host = weak.get();
    if (host && mayClose && !host->closed_ && host->isCurrent()) host->close(false);
  });
}

void FolderNavigationPopupHost::close(bool restoreFocus) {
  VERIFY(executor_->isCurrent());
  if (closed_) return;
  // Set before the teardown, so a nested call to close() returns at once and the handler below
  // runs at most once.
  closed_ = true;
  presentationGate_->cancel();
  windowObserver_.reset();
  shell_->close();
  panel_.view->remove();
  parent_ = nullptr;
  onAction = nullptr;
  // Taken out of the member and called last, when the panel is already gone. No member is read
  // after the call, which matters if the handler drops the popup. Focus is given back only if it
  // was asked for and the popup is still current.
  auto dismissed = std::move(onDismiss);
  onDismiss = nullptr;
  if (dismissed) dismissed(restoreFocus && isCurrent());
}

}  // namespace norvale
