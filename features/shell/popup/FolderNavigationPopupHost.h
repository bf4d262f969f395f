#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/folders/navigation/FolderNavigationPopup.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/SummaryMenuHost.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

class ShellCommand;
class UIWindow;
class WKPresentationGate;
class WebView;

struct FolderNavigationPopupEnvironment {
  // What the popup's own shell page is built from; the host supplies its
  // surfaceFor.
  ShellHostEnvironment shell;
  // Lays a new panel over `window`'s content, above everything in it, and
  // puts `page` in it. Called once, while the host is being made.
  std::function<SummaryMenuPanel(UIWindow& window, WebView& page)> makePanel;
};

// The folder navigation popup: a rounded, shadowed panel over the main
// window's content, under the control of the shell page that opened it, in
// which a second instance of the shell page runs in its popup-only mode and
// shows only the popup's list. It owns that page's ShellHost, the panel and
// the panel's presentation gate; the window is the owner's and outlives it.
//
// One host shows one popup (open token, popup revision, context epoch) for
// its whole life. It closes itself, never giving the focus back, when the
// window resizes, loses the keyboard focus or closes, when its page fails,
// when a publication comes after the owner's check went false, and on a
// press outside the panel that its page agrees to (the press itself always
// goes on to the window). The page's commands are untrusted: only the four
// popup actions of this popup's identity, for the navigation's current
// epoch and revision, reach `onAction`.
//
// Main thread only. Window events and page callbacks hold the host weakly;
// the owner may destroy the host from inside onDismiss or onAction.
// onDismiss runs once, at the first close.
class FolderNavigationPopupHost final : public FolderNavigationPopup {
 public:
  // Points, as the popup is laid out.
  static constexpr double kWidth = 280;
  static constexpr double kMargin = 8;
  static constexpr double kGap = 4;
  static constexpr double kRow = 40;
  static constexpr double kFooter = 32;
  static constexpr double kFailed = 112;
  static constexpr double kMaximumHeight = 480;
  static constexpr double kMinimumContentWidth = 180;
  static constexpr double kMinimumContentHeight = 100;

  // The height the popup's list asks for in `state` (a shell state).
  static double contentHeight(const nlohmann::json& state);
  // Where a popup of `height` opens under `anchor` (a rectangle in the
  // window's content coordinates, origin top left) in content of `content`.
  static UIRect frame(UIRect anchor, double height, UISize content);

  // Throws BridgeFailure(badFrame) when the window is missing, the owner's
  // check is false, the anchor lies outside the source view, or the
  // window's content is smaller than 180 x 100; nothing is shown then.
  // `anchor` is in the source view's coordinates. The page host's own error
  // passes through.
  FolderNavigationPopupHost(FolderNavigationPopupEnvironment environment, SummaryMenuSource source,
                            UIRect anchor, const nlohmann::json& state, std::string openToken,
                            std::int64_t popupRevision, std::int64_t context,
                            std::function<bool()> isCurrent);
  ~FolderNavigationPopupHost() override;
  FolderNavigationPopupHost(const FolderNavigationPopupHost&) = delete;
  FolderNavigationPopupHost& operator=(const FolderNavigationPopupHost&) = delete;

  // A new shell state for the open popup.
  void publish(const nlohmann::json& state) override;
  void close(bool restoreFocus) override;

  bool closed() const override { return closed_; }
  const std::string& openToken() const override { return openToken_; }
  std::int64_t popupRevision() const override { return popupRevision_; }
  std::int64_t context() const override { return context_; }

  ShellHost& shellForTesting() const { return *shell_; }
  PopupPanelView* panelForTesting() const { return panel_.view.get(); }

 private:
  class PageClient;
  bool isCurrent() const { return isCurrent_ && isCurrent_(); }
  void handle(const ShellCommand& command);
  void requestOutsideClose();

  Executor* executor_ = nullptr;
  std::unique_ptr<ShellHost> shell_;
  SummaryMenuPanel panel_;
  std::unique_ptr<WKPresentationGate> presentationGate_;
  UIWindow* parent_ = nullptr;
  std::string openToken_;
  std::int64_t popupRevision_ = 0;
  std::int64_t context_ = 0;
  std::function<bool()> isCurrent_;
  UISubscription windowObserver_;
  bool closed_ = false;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<FolderNavigationPopupHost> weakFactory_{this};
};

}  // namespace norvale
