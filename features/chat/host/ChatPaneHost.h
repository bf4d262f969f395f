#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"
#include "features/chat/rules/ChatContentSizing.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatPanelGeometry.h"
#include "platform/ui/ChatPanelMount.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

class ChatPaneWindow;
class ChatValidator;
class WKPresentationGate;
class PaneSurface;
class WebView;
class WebViewFactory;
struct NavigationAction;
struct PageCallResult;
struct ScriptMessage;
enum class NavigationDecision;

// What a chat pane host is built from; the composition root fills it.
struct ChatPaneHostEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;
  // The packaged "Chat" folder (index.html, chat.css, chat.js).
  std::filesystem::path packagedRoot;
  // The card's place in the main window, and what the desktop says of
  // motion and modal surfaces.
  std::shared_ptr<ChatPaneWindow> window;
  // The validator's rate clock in seconds; the system uptime when empty.
  std::function<double()> validatorClock;
};

// Owns the chat pane's web view and everything between it and native code:
// the private scheme "norvale-jp-chat" serving only the page and its style
// sheet, the content world "NorvaleJPChat" with the injected "chat.js" and
// the "chat" handler, a navigation policy allowing exactly one load of the
// page, the start-up limits, the state pushes (each state checked
// with validateChatState first) and the admission of the page's commands.
//
// Trust: the page is untrusted. The engine names neither frame nor origin
// nor world, so the handler exists only in the private world, the script is
// injected into the top frame only, every subframe or second navigation is
// refused, and each message is checked against the view's current URL.
// Commands pass ChatValidator and must carry the epoch of the state last
// pushed; refused ones are dropped silently (and logged as bad messages).
//
// Presentation: outside the shell page, the page's view is as tall as the
// panel could ever be, pinned to the card's bottom, and the card reveals
// its lower part; the page is told how much of it shows (the CSS variable
// "--chat-visible-height", one confirmed dispatch at a time, 5 s each) and
// gets its first state only once it confirmed that. The card stays
// concealed until the page has shown the state under the presentation
// ticket at the view's size, at the visible height it confirmed last. Its rectangle
// follows ChatPanelGeometry from the published state, the page's
// measurements and the user's drags of the grip; changes of the state move
// it over 0.2 s unless the desktop asks for reduced motion. An ordinary
// note's chat opens out of the control it was opened from (else the strip
// along its bottom), and a press outside it slides it back in (kept,
// hidden) until it is brought to the front again, each a 0.24 s morph
// (none with reduced motion); a press outside the
// compact home composer tells the owner the composer lost the focus.
//
// A host fails once: the first start-up, state or page failure reports its
// code through onFailure and stops the pane; it never reloads. Start-up has
// two limits: the page must be presented within 15 s of the card being
// meant to be seen, a watchdog that hiding the card on purpose (parked,
// obscured, slid away) pauses and showing it again gives its whole time
// anew; and the page must have loaded within 60 s of its load starting,
// seen or not. Inline, the card is embedded in the shell page's chat
// area at the frame the owner gives (hidden without a usable one), square,
// without a grip; its wished height goes to the owner instead, and it fades
// in the first time it is revealed. Main thread only; callbacks may close or
// drop the host.
class ChatPaneHost final : public ChatHost,
                           private ChatPanelMountListener,
                           private WebViewListener {
 public:
  static constexpr char kWorld[] = "NorvaleJPChat";
  static constexpr char kPageURL[] = "norvale-jp-chat://bundle/index.html";
  static constexpr Nanoseconds kStartupTimeout = std::chrono::seconds(15);
  static constexpr Nanoseconds kLoadTimeout = std::chrono::seconds(60);
  static constexpr Nanoseconds kAnswerTimeout = std::chrono::milliseconds(500);
  static constexpr Nanoseconds kVisibleHeightTimeout = std::chrono::seconds(5);

  // Throws when "chat.js" cannot be read from the resource folder.
  explicit ChatPaneHost(ChatPaneHostEnvironment environment);
  ~ChatPaneHost() override;
  ChatPaneHost(const ChatPaneHost&) = delete;
  ChatPaneHost& operator=(const ChatPaneHost&) = delete;

  void setListener(std::shared_ptr<ChatHostListener> listener) override {
    listener_ = std::move(listener);
  }
  void show(bool home, bool activate) override;
  void showInline() override;
  void setInlineFrame(std::optional<UIRect> frame) override;
  void publish(const nlohmann::json& snapshot) override;
  void setRecordingNotes(const std::optional<nlohmann::json>& notes) override;
  bool presentsRecordingNotesSurface() const override;
  void setNoteOpener(std::optional<UIRect> opener) override { noteOpener_ = opener; }
  void bringToFront() override;
  void close() override;
  void prepareClose(ChatReceiptCompletion completion) override;
  void prepareNavigation(const std::string& operation, bool allowSelectedJob,
                         ChatReceiptCompletion completion) override;
  bool navigationReady() const override;
  bool navigationContextCurrent(const std::string& operation) const override;
  void releaseNavigation(const std::string& operation) override;
  void releaseClose() override;
  void suspendHome() override;
  void resumeHome(bool activate) override;
  void setHomeLayout(bool sidebar, bool obscured) override;
  void setSettingsObscured(bool obscured) override;
  void setHomeSelectionToolbarVisible(bool visible) override;
  void setRecoveryNotice(double noteCardHeight, double globalCardHeight) override;
  bool isPresented() const override;
  bool pageHasKeyboardFocus() const override;
  bool shouldRestoreCompactHomeFocus(bool responderInPage) const override;
  void focusPage() override;
  bool isHomeSuspended() const override { return homeSuspended_; }
  bool noteDisengaged() const override { return noteDisengaged_; }
  bool inlineShown() const override;
  bool dismissNoteChat(bool releaseFocus) override;

  bool loaded() const { return loaded_; }
  bool stopped() const { return stopped_; }
  std::int64_t revision() const { return revision_; }
  const ChatContentSizing& sizing() const { return sizing_; }
  // The rules of the card's rectangle for the state last published.
  ChatPanelGeometry geometry() const;
  bool canResize() const;
  WebView& web() const { return *web_; }
  const std::shared_ptr<WebView>& sharedWeb() const { return web_; }
  const std::string& nonceForTesting() const;
  // How far the first presentation has come: "loading", "bootstrapping"
  // (the state sent, not yet answered), "measuring" (answered, its size not
  // reported), "settling" (the page asked to confirm) or "presented".
  const char* startupStepForTesting() const;
  // The card is presented and stands still: no move, morph or entry runs,
  // and the page confirmed that it shows the card's height.
  bool settledForTesting() const;
  // Where the card is drawn now, in the window's content.
  UIRect cardFrameForTesting() const;

 private:
  void fail(const std::string& code);
  NavigationDecision decideNavigation(const NavigationAction& action) override;
  void loadCommitted(const std::string& url) override;
  void loadFinished(const std::string& url) override;
  void loadFailed(const LoadFailure& failure) override;
  void webProcessTerminated() override;
  void didFinish();
  void receive(const ScriptMessage& message);
  void send();
  void stateAnswered(std::int64_t revision, bool bootstrap, const PageCallResult& result);
  void ask(PageFunctionCall call, ChatReceiptCompletion completion);
  void sendAsk(std::uint64_t ticket);
  void answerOverdue(std::uint64_t ticket);
  void answerReceipt(std::uint64_t ticket, const PageCallResult* result);
  // Whether the state still is the one the pending navigation was asked
  // under, and the chat idle enough to be left.
  bool navigationContextHolds() const;
  void askNavigation();
  void navigationOverdue(std::string token);
  void navigationAnswered(const std::string& token, const PageCallResult& result);
  void checkNavigationBarrier();
  void releaseWebNavigation(const std::optional<std::string>& operation);
  // An admitted command the page posted while it was engaged.
  void routeEngaged(const ChatCommand& command);
  void applyVisibility();
  void updateWatchdog();
  void startLoad();
  void updateHeight(bool animate);
  // The page's view: as tall as the panel may grow, or the card inline.
  double viewHeight() const;
  void synchronizeVisibleHeight();
  void dispatchVisibleHeight();
  void visibleHeightAnswered(std::uint64_t ticket, std::uint64_t generation, double value,
                             const PageCallResult& result);
  // Tells the owner how much of the note the card covers, when that changed.
  void reportNoteCover();
  // Draws the band the card keeps at the window's bottom and tells the
  // owner its height when that changed.
  void updateFooterBackdrop();
  void reportCover();
  bool cardShown() const;
  bool animationAllowed() const;
  void presentWhenReady();
  void revealed();
  void receiveLayoutMetrics(const ChatCommand& command);
  void handleOutsideMouseDown(bool outside);
  // What the card reports; the pane clears itself from the mount before it goes.
  void pointerPressed(bool outsideCard) override { handleOutsideMouseDown(outsideCard); }
  void windowClosing() override;
  void resizeBegan(double y) override { beginResize(y); }
  void resizeMoved(double y) override { continueResize(y); }
  void resizeEnded() override { finishResize(); }
  void moveEnded() override { synchronizeVisibleHeight(); }
  void animateNoteChat(bool opening);
  void beginResize(double y);
  void continueResize(double y);
  void finishResize();
  void contentResized() override;
  void endDrag();
  void resetSizing();
  bool modalShown() const;
  bool projectedFlag(const char* key) const;
  // The "kind" of the state's scope context; empty without one.
  std::string scopeContextKind() const;
  bool ordinaryNote() const;
  bool noteStarter() const;
  bool fullChat() const;
  bool focusedHome() const;
  std::optional<std::int64_t> projectedEpoch() const;

  ChatPaneHostEnvironment environment_;
  std::unique_ptr<ChatValidator> validator_;
  std::shared_ptr<WebView> web_;
  std::shared_ptr<ChatPanelMount> mount_;
  std::shared_ptr<ChatHostListener> listener_;
  // The state last given, before the recording notes are merged in.
  std::optional<nlohmann::json> source_;
  std::optional<nlohmann::json> recordingNotes_;
  std::optional<nlohmann::json> projected_;
  std::optional<std::string> lastData_;
  std::int64_t revision_ = 0;
  bool started_ = false;
  bool loaded_ = false;
  bool bootstrapped_ = false;
  bool stopped_ = false;
  bool closed_ = false;
  bool home_ = false;
  bool homeSuspended_ = false;
  // Embedded in the shell page at the frame the owner gives.
  bool inline_ = false;
  bool inlineGeometryVisible_ = false;
  bool obscured_ = false;
  bool settingsObscured_ = false;
  bool homeSidebar_ = false;
  bool homeSelectionToolbar_ = false;
  // The panel's least distance from the content's top, below the recovery
  // cards shown there.
  double recoveryMinimumTop_ = ChatPanelGeometry::kLeastTop;
  // The notice card under the note's header (0, 96 or 160 points).
  double noteCardHeight_ = 0;
  bool noteDisengaged_ = false;
  std::optional<UIRect> noteOpener_;
  bool focusWhenPresented_ = false;
  bool noteEntryRequested_ = false;
  std::int64_t acknowledgedRevision_ = 0;
  // The card's height the page must show, and the last it confirmed.
  double visibleHeight_ = 1;
  double cardHeight_ = 0;
  std::optional<double> appliedVisibleHeight_;
  bool viewportReady_ = false;
  // Parking replaces the generation: an older dispatch's answer is dropped.
  std::uint64_t geometryGeneration_ = 1;
  std::uint64_t geometryInFlight_ = 0;
  std::uint64_t nextGeometryTicket_ = 1;
  OneShotTimer geometryTimer_;
  std::int64_t lastMeasurementSeq_ = 0;
  std::int64_t lastMeasuredRevision_ = 0;
  // The navigation under way: the page was asked to settle for `token`
  // under the state's epoch, draft revision and thread; it is ready once the
  // page's answer and its NAVIGATION_BARRIER message agree, and holds until
  // released.
  struct Navigation {
    std::string token;
    std::optional<std::int64_t> epoch;
    std::optional<std::int64_t> draftRevision;
    // The draft revision the page was asked under; its answer names it.
    std::optional<std::int64_t> askedDraftRevision;
    std::string thread;
    bool allowsSelectedJob = false;
    std::optional<ChatNavigationReceipt> receipt;
    std::optional<std::int64_t> receiptSequence;
    std::optional<std::int64_t> barrierSequence;
    bool ready = false;
    ChatReceiptCompletion completion;
    std::unique_ptr<OneShotTimer> timer;
    PageFunctionCall call;  // sent again once when unanswered
    bool askedAgain = false;
  };
  std::optional<Navigation> navigation_;
  // A draft change the page posted before its barrier is being handled: the
  // draft revision it raises is the barrier's own.
  bool pageDraftBeforeBarrier_ = false;
  double noteCover_ = 0;
  double footerClearance_ = 0;
  ChatContentSizing sizing_;
  struct DragOrigin {
    double y = 0;
    double height = 0;
    UISize content;
  };
  std::optional<DragOrigin> dragOrigin_;
  std::unique_ptr<WKPresentationGate> gate_;
  OneShotTimer startupTimer_;
  OneShotTimer loadTimer_;
  struct PendingReceipt {
    ChatReceiptCompletion completion;
    std::unique_ptr<OneShotTimer> timer;
    PageFunctionCall call;  // sent again once when unanswered
    bool askedAgain = false;
    std::int64_t epoch = 0;  // the state's epoch when asked
  };
  std::map<std::uint64_t, PendingReceipt> receipts_;
  std::uint64_t nextReceipt_ = 1;
  WeakPtrFactory<WebViewListener> listenerFactory_{this};
  WeakPtrFactory<ChatPaneHost> weakFactory_{this};
};

}  // namespace norvale
