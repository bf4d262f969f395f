#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/async/OneShotTimer.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/meetings/host/MetadataSheetOwner.h"
#include "features/meetings/host/MetadataSheetPanel.h"
#include "features/meetings/rules/MeetingMetadataDraft.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UISubscription.h"
#include "platform/web/WebView.h"

namespace norvale {

class DesktopSettings;
class Executor;
class MetadataHost;
class PaneSurface;
class PopupPanelView;
class UIWindow;
class WKPresentationGate;
class WebView;
class WebViewFactory;
struct MetadataCommand;

struct MetadataSheetEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;  // the main thread's
  std::filesystem::path root;    // the page's folder
  // Whether motion is reduced; none: the panel appears at once.
  const DesktopSettings* desktop = nullptr;
  // Lays a panel over `window`'s content, above everything, holding `page`.
  std::function<MetadataSheetPanel(UIWindow& window, WebView& page)> makePanel;
};

// The meeting metadata sheet: a small panel under the note's metadata pill,
// over the main window's content, in which the metadata page lists the
// meeting's attendees for the user to correct and save. A version conflict
// is resolved by reloading the latest list. A press elsewhere in the window,
// cancel, the window closing, shrinking away or losing the focus, or any
// failure of the page closes it.
//
// The panel stays concealed until the page has confirmed that its attendee
// list is laid out at the panel's size (the presentation gate); then it
// fades in over 0.1 s, or appears at once when motion is reduced.
//
// It talks to no service: its MetadataSheetOwner, held weakly, does. One
// sheet serves one opening; after close() it is inert. Main thread only;
// every callback it hands out holds it weakly.
class MetadataSheet {
 public:
  static constexpr double kWidth = 280;
  static constexpr double kRowHeight = 34;
  static constexpr Nanoseconds kStartupTimeout{5'000'000'000};
  static constexpr Nanoseconds kFadeDuration{100'000'000};

  // Where the sheet stands with its attendees; the page shows it by wireName.
  enum class Phase { ready, saving, reloading, error, conflict };
  static std::string_view wireName(Phase phase);

  // Throws HTTPFailure(0) for a meeting record that is no draft, and the
  // host's error when the page cannot be prepared. Starts loading the page.
  MetadataSheet(MetadataSheetEnvironment environment, const nlohmann::json& meeting,
                std::string currentUserID, std::string currentUserLabel);
  ~MetadataSheet();
  MetadataSheet(const MetadataSheet&) = delete;
  MetadataSheet& operator=(const MetadataSheet&) = delete;

  // Attaches the sheet to `window` once; `anchor` is the pill's frame in
  // the window content's coordinates (origin top left).
  void show(UIWindow& window, std::optional<UIRect> anchor);
  void setAnchor(UIRect anchor);
  void close();

  // Who saves, reloads and hears of the close; none: the sheet may not act.
  void setOwner(WeakPtr<MetadataSheetOwner> owner) { owner_ = std::move(owner); }

  bool live() const { return live_; }
  bool busy() const { return busy_; }
  Phase phase() const { return phase_; }
  const std::string& status() const { return status_; }
  std::int64_t fieldsRevision() const { return fieldsRevision_; }
  const std::optional<std::string>& previousKey() const { return previousKey_; }
  // The panel is on screen (revealed by the gate; it may still be fading).
  bool revealed() const { return visible_; }
  // Where the panel is (or would be) placed, in the window content's
  // coordinates; none without a window.
  std::optional<UIRect> placement() const;
  MetadataHost* hostForTesting() const { return host_.get(); }
  PopupPanelView* panelForTesting() const { return panel_.get(); }

 private:
  bool allowed() const { return owner_ && owner_->sheetMayAct(); }
  void publish();
  void dispatch(const MetadataCommand& command);
  // The compact presentation: places a visible panel, or settles the gate
  // of a concealed one and reveals it.
  void present();
  // Asks the page to confirm its layout right behind a push, while it is
  // still getting ready in its concealed panel: the check then waits for
  // the frames that draw the pushed state, not for frames after READY.
  void settleBehindPush();
  // The state a layout check speaks for: the host's revision, the fields'
  // and the phase.
  using LayoutKey = std::tuple<std::int64_t, std::int64_t, Phase>;
  LayoutKey layoutKey() const;
  void settleLayout(bool behindPush);
  // Puts the page's panel into the window, concealed; false (and the sheet
  // closed when the toolkit made none) without one.
  bool mountPanel();
  void reveal();
  void fadeStep();
  void place();
  void setPhase(Phase phase, std::string status);
  void saveAttendees(const nlohmann::json& payload);
  void reload();
  Task<void> runSave(nlohmann::json body, std::string key);
  Task<void> runReload();
  void adopt(const nlohmann::json& reply);
  void windowEvent(int kind, UIPoint point);

  MetadataSheetEnvironment environment_;
  std::string instance_;
  // What the page's host tells the sheet; held weakly by the host, and
  // gone, like the sheet's own callbacks, once the sheet starts to go.
  class PageOwner;
  std::unique_ptr<PageOwner> pageOwner_;
  std::unique_ptr<MetadataHost> host_;
  std::unique_ptr<PopupPanelView> panel_;
  std::shared_ptr<PaneSurface> surface_;
  std::unique_ptr<WKPresentationGate> gate_;
  bool visible_ = false;
  std::uint64_t fadeTimer_ = 0;
  Nanoseconds fadeStarted_{0};
  std::optional<MeetingMetadataDraft> draft_;
  std::optional<std::string> meetingID_;
  std::string actorID_;
  std::string actorLabel_;
  std::optional<std::string> attendeeSelf_;
  std::optional<std::string> previousPayload_;
  std::optional<std::string> previousKey_;
  UIWindow* parent_ = nullptr;
  UISubscription windowObserver_;
  OneShotTimer startupTimeout_;
  bool receivedReady_ = false;
  // The state whose layout check is on its way, and the one the page has
  // confirmed laid out before it was ready.
  std::optional<LayoutKey> layoutAsked_;
  std::optional<LayoutKey> laidOut_;
  WebView::Size laidOutSize_;
  std::int64_t fieldsRevision_ = 1;
  Phase phase_ = Phase::ready;
  std::string status_;
  double anchorOffset_ = 128;
  double anchorBottom_ = 132;
  bool live_ = true;
  bool busy_ = false;
  WeakPtr<MetadataSheetOwner> owner_;
  std::unique_ptr<TaskScope> tasks_;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<MetadataSheet> weakFactory_{this};
};

}  // namespace norvale
