#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/check/WeakPtr.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/rules/SummaryMenuOpeningModality.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

class PaneSurface;
class PopupPanelView;
class ShellCommand;
class SummaryMenuAnchor;
class UIWindow;
class WKPresentationGate;
class WebView;

// The view the menu opens from: the main shell page's view, and where it
// lies in its window's content.
struct SummaryMenuSource {
  UIWindow* window = nullptr;  // null while the view is in no window
  UIRect frameInContent;
};

// The panel the toolkit made for one opening, with the menu page's view
// already filling it.
struct SummaryMenuPanel {
  std::unique_ptr<PopupPanelView> view;
  std::shared_ptr<PaneSurface> surface;  // the panel itself, for concealing
  std::shared_ptr<PaneSurface> page;     // the page's view inside it
};

struct SummaryMenuEnvironment {
  // What the menu's own shell page is built from; the host supplies its
  // surfaceFor.
  ShellHostEnvironment shell;
  // Lays a new panel over `window`'s content, above everything in it, and
  // puts `page` in it. Called once, while the host is being made.
  std::function<SummaryMenuPanel(UIWindow& window, WebView& page)> makePanel;
};

// The summary template menu that opens next to the control on a note's page
// that asked for it: a panel over the main window's content in which a
// second instance of the shell page runs in summary-menu mode. It owns that
// page's ShellHost, the panel and the panel's presentation gate; the window
// is the owner's and must outlive the host.
//
// It closes itself on any sign that the user moved on: a press outside the
// panel in its window, the window resizing, losing the keyboard focus or
// closing, a state of another note context, or a failure of its page. The
// page's commands are untrusted until the last state it was sent confirms
// them; only the chosen command reaches the owner, after the menu has closed.
//
// Main thread only. Window events and page callbacks hold the host weakly;
// the owner may destroy the host from inside onClose or onAction. onClose
// runs once, at the first close; an owner that destroys an open host is
// not called back.
class SummaryMenuHost {
 public:
  enum class RestoreFocus : bool { no, yes };

  // Throws BridgeFailure(badFrame) when the source is in no window, the
  // state is not an open note of kind RAW or ENHANCED, the anchor does not
  // fit in the source, or the window's content is smaller than 220 x 110;
  // nothing is shown then. The page host's own error passes through.
  SummaryMenuHost(SummaryMenuEnvironment environment, SummaryMenuSource source,
                  const SummaryMenuAnchor& anchor, const nlohmann::json& state,
                  SummaryMenuOpeningModality openingModality,
                  std::optional<std::filesystem::path> resourceOverride,
                  std::function<bool()> isCurrent);
  ~SummaryMenuHost();
  SummaryMenuHost(const SummaryMenuHost&) = delete;
  SummaryMenuHost& operator=(const SummaryMenuHost&) = delete;

  // A new shell state for the open menu.
  void update(const nlohmann::json& state);
  void close(RestoreFocus restoreFocus);

  bool closed() const { return closed_; }
  bool dispatchingAction() const { return dispatchingAction_; }
  bool isCurrent() const { return isCurrent_ && isCurrent_(); }

  // Set by the owner after construction. onClose is told whether to give
  // focus back to the opening control.
  std::function<void(const ShellCommand&)> onAction;
  std::function<void(bool restoreFocus)> onClose;

  ShellHost& shellForTesting() const { return *shell_; }
  PopupPanelView* panelForTesting() const { return panel_.view.get(); }

 private:
  class PageClient;

  void resize(const nlohmann::json& state);
  void handle(const ShellCommand& command);
  void windowEvent(int kind, UIPoint point);
  const nlohmann::json& lastState() const;

  Executor* executor_ = nullptr;  // the main thread's
  std::unique_ptr<ShellHost> shell_;
  SummaryMenuPanel panel_;
  std::unique_ptr<WKPresentationGate> presentationGate_;
  UIWindow* parent_ = nullptr;
  UIPoint anchorPoint_;
  double anchorHeight_ = 0;
  UISubscription windowObserver_;
  std::function<bool()> isCurrent_;
  bool closed_ = false;
  bool dispatchingAction_ = false;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<SummaryMenuHost> weakFactory_{this};
};

}  // namespace norvale
