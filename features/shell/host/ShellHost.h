#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/shell/host/ShellHostClient.h"
#include "features/shell/host/ShellSlotWires.h"
#include "features/shell/rules/SummaryMenuOpeningModality.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/WebOverlay.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

class Clock;
class PaneSurface;
class ShellCommand;
class ShellOverlayWebView;
class ShellValidator;
class WKDocumentModality;
class WKPresentationGate;
class WebView;
class WebViewFactory;
struct NavigationAction;
struct PageCallResult;
struct ScriptMessage;
enum class NavigationDecision;

// Where the shell web view lies in its window: the view's top-left corner in
// the coordinates of the window's content (origin top left) and the size of
// that content.
struct ShellViewPlacement {
  UIPoint origin;
  UISize content;
};

// What a shell host is built from; the composition root fills it once.
struct ShellHostEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;
  // The packaged folder of the shell page (index.html, shell.css, shell.js).
  std::filesystem::path packagedRoot;
  // The native view the web view is shown in, adapted for the gate and the
  // window checks; called once, right after the web view is made.
  std::function<std::shared_ptr<PaneSurface>(WebView&)> surfaceFor;
  ShellSlotWires wires;
  // The validator's rate clock; the system uptime when null.
  const Clock* validatorClock = nullptr;
  // Where the web view is in its window now; empty (or unset) while it is in
  // no window. The anchors that callers place windows against are handed on
  // in the window's content coordinates through it.
  std::function<std::optional<ShellViewPlacement>()> placement;
};

// Owns the shell page's web view and everything that keeps that page safe
// and alive: the private scheme that serves only the page's two files, the
// content world "NorvaleJPShell" with the injected script and the "shell" and
// "folderFilesText" handlers, a navigation policy that allows exactly one
// load of the page, a 15-second watchdog over the first presentation, the
// presentation gate and the document modality. It validates and pushes the
// shell state, admits the page's commands through its ShellValidator, and
// runs the page calls for focus, openers and note input. Until the view is
// revealed, every push is followed at once by the gate's layout check, which
// the page runs right after the push; the view is revealed only when the page
// has accepted that push and confirmed its layout.
//
// Trust: the page is untrusted. The engine does not say which frame, origin
// or world posted a message, so the host relies on the view's shape:
// handlers exist only in the private world, the script is injected into the
// top frame only, every subframe or unknown-frame navigation and every
// navigation after the first load is refused, and each message is checked
// against the view's current URL. Page answers count only as the boolean
// true for the current revision.
//
// Main thread only. The client is told from the web view's events, page
// answers or timers, never inside start(), and inside publish() only of a
// failure, when the state it is given is malformed; a client may close() or
// destroy the host from within any of its calls. A failed host stays failed;
// close() drops the client and never reports a failure.
class ShellHost : private WebViewListener {
 public:
  static constexpr char kWorld[] = "NorvaleJPShell";
  static constexpr char kPageURL[] = "norvale-jp-shell://bundle/index.html";
  static constexpr std::size_t kStateLimit = 8388608;
  static constexpr Nanoseconds kPresentationTimeout = std::chrono::seconds(15);

  // Throws when "shell.js" cannot be read from the resource root
  // (`resourceOverride` when given, else the packaged root).
  ShellHost(ShellHostEnvironment environment, std::optional<std::filesystem::path> resourceOverride,
            std::optional<SummaryMenuOpeningModality> summaryMenuOpeningModality,
            bool navigationPopupOnly);
  ~ShellHost();
  ShellHost(const ShellHost&) = delete;
  ShellHost& operator=(const ShellHost&) = delete;

  // Starts the watchdog and loads the page.
  void start();
  // Tears the host down; may be called more than once.
  void close();

  // The whole shell state, checked slot by slot, pushed when it changed.
  // `carried` names top-level slots left out of `state` because they are
  // exactly as in the state last published (the caller's promise, kept by
  // what it made them from): they are taken over from that state without
  // being compared, copied or measured again; the checks that read them
  // across slots still run. Each must be one that carries() answers true for.
  // `appended` names slots left out of `state` in the same way, each an
  // array that is the one last published with the given rows added at its
  // end (the caller's promise again): the page is sent those rows alone, and
  // only they are measured and read for the row ids the checks use.
  // `carriedMembers` names slots given in `state` without one member (slot
  // -> member): that member is the one last published (the caller's promise
  // once more) and is taken over without being compared, copied or measured;
  // the rest of the slot is compared and measured as usual. A carried
  // "visibleRows" of the list's "noteSelection" is not read again either,
  // while the list's rows are carried too.
  void publish(nlohmann::json state,
               std::optional<std::map<std::string, std::int64_t>> audioOpenerRebind,
               const std::set<std::string>& carried = {},
               const std::map<std::string, nlohmann::json>& appended = {},
               const std::map<std::string, std::string>& carriedMembers = {});
  // Whether the state last published holds `slot`, so that the next
  // publication may carry it over.
  bool carries(const std::string& slot) const;
  // Pushes the state last published again, under a new revision, although
  // it has not changed: a page that drew ahead of it (a choice the owner
  // turned down) then shows it again. Nothing before the first push.
  void republish();

  // --- focus and opener restoration ---
  void focusHome();
  void focusMetadata();
  void performHomeShortcut(const std::string& kind);
  void captureAudioOpener(std::int64_t epoch, std::int64_t opening, bool summary);
  void restoreAudioOpener(std::int64_t capturedEpoch, std::int64_t epoch, std::int64_t opening,
                          bool restoreFocus, std::function<bool()> canRestore);
  void summaryMenuClosed(
      std::int64_t epoch, std::int64_t opening, bool restoreFocus,
      std::function<bool()> canRestore = [] { return true; });
  void restoreNoteSelectionOpener(std::int64_t epoch, std::int64_t revision,
                                  std::function<void(bool)> completion);
  void focusRecipeResult();
  void focusRecipeEditor(std::int64_t contextEpoch, std::int64_t recipeEpoch);
  void restoreNavigationOpener(const std::string& openToken, std::int64_t context,
                               std::int64_t popupRevision, std::function<bool()> current);
  void navigationPopupMayClose(const std::string& openToken, std::int64_t context,
                               std::int64_t popupRevision, std::function<void(bool)> completion);
  void readSettingsDraftState(std::function<void(std::optional<nlohmann::json>)> completion);
  void setHomeComposerClearance(double height);
  // How much of the title band's leading and trailing ends the window's
  // own buttons and menu take, in points: the page keeps its band's
  // content clear of them.
  void setTitleBandInsets(double leading, double trailing);
  WeakPtr<ShellHost> weakPtr() const { return weakFactory_.weakPtr(); }

  // --- anchors ---
  // Rectangles of page controls that native panels open from. The page is
  // asked for the control's box; an answer counts only while the host, its
  // window, the view's size and the published context epoch are still the
  // ones the question was asked under, and only when every number is finite
  // and the box lies inside the view (1 point of slack). Each completion
  // runs at most once, later, never inside the call; the two pill reads
  // always answer, with nothing at the latest after 0.25 seconds.
  using AnchorCompletion = std::function<void(std::optional<UIRect>)>;
  static constexpr Nanoseconds kPillAnchorTimeout = std::chrono::milliseconds(250);
  // The metadata pill of the open note, in the web view's coordinates.
  void readMetadataPillAnchor(AnchorCompletion completion);
  // The same pill in the window's content coordinates, where the metadata
  // sheet is placed.
  void readMetadataPillContentAnchor(AnchorCompletion completion);
  // The chat pill of the open note, in the window's content coordinates.
  void readNoteChatPillAnchor(AnchorCompletion completion);
  // The folder chat control named by `request` (its "contextEpoch" must be
  // the published one; the page echoes the request), in the window's
  // content coordinates, clipped to the content.
  void folderChatAnchor(const nlohmann::json& request, AnchorCompletion completion);
  // The opener of the folder navigation popup, in the web view's
  // coordinates, for the given open token, context epoch and popup revision.
  void folderNavigationAnchor(const std::string& openToken, std::int64_t context,
                              std::int64_t popupRevision, AnchorCompletion completion);

  // --- note input pass-through ---
  // Whether pointer input at `point` (the web view's coordinates, origin top
  // left) belongs to the note editor under the shell page. Reads only stored
  // state and geometry; runs on every hit test.
  bool passesNoteEditorInput(UIPoint point, std::optional<PointerInput> input) const;
  static bool hasRecordingNotesFooter(const nlohmann::json* recording);

  // --- input before a quit ---
  // Whether keys reached the page since it last settled its input.
  bool inputUnsettled() const;
  // One round trip to the page, within a second, after which native code
  // has every command the page posted for the keys before it. A page that
  // does not answer leaves what native code holds. Never throws.
  Task<void> settleInput();

  // --- fields the owner reads or sets ---
  WebView& web() const { return *web_; }
  const std::shared_ptr<WebView>& sharedWeb() const { return web_; }
  // The web view's own rules beside the page (note input pass-through and
  // file drops), with this host's pass-through rule installed; it answers
  // false once the host is gone. Shared so that the window's event routing
  // may hold it.
  const std::shared_ptr<ShellOverlayWebView>& overlayView() const { return overlayView_; }
  const std::shared_ptr<PaneSurface>& surface() const { return surface_; }
  WKDocumentModality& documentModality() const { return *documentModality_; }
  const std::optional<nlohmann::json>& projected() const { return projected_; }
  bool isPresented() const;
  bool loaded() const { return loaded_; }
  bool stopped() const { return stopped_; }
  bool bootstrapped() const { return bootstrapped_; }
  bool closed() const { return closed_; }
  std::int64_t revision() const { return revision_; }
  std::optional<std::int64_t> summaryMenuOpening() const { return summaryMenuOpening_; }
  std::optional<double> homeComposerClearance() const { return homeComposerClearance_; }
  bool presentedNoteBody() const { return presentedNoteBody_; }
  bool presentedRecordingNotes() const { return presentedRecordingNotes_; }
  bool navigationPopupFocused() const { return navigationPopupFocused_; }
  const std::string& nonceForTesting() const;
  const std::string& resourceRootForTesting() const { return resourceRoot_; }

  // Who is told what the page does; none until set. Returns the client it
  // replaces, so that an observer may stand in front of it and pass its
  // calls on.
  std::shared_ptr<ShellHostClient> setClient(std::shared_ptr<ShellHostClient> client);
  const std::shared_ptr<ShellHostClient>& client() const { return client_; }
  // The page's document modality could not be confirmed. Not the client's:
  // the recording feature, which sets that modality, follows it.
  std::function<void()> onModalityFailure;

 private:
  NavigationDecision decideNavigation(const NavigationAction& action) override;
  void loadCommitted(const std::string&) override { didCommit(); }
  void loadFinished(const std::string&) override { didFinish(); }
  void loadFailed(const LoadFailure&) override { fail(); }
  void webProcessTerminated() override { fail(); }
  void didCommit();
  void didFinish();
  void fail();
  void receive(const std::string& name, const ScriptMessage& message);
  // Pushes the projected state: whole for the first push or when `patch` is
  // not an array, else as `patch`, the changes since the previous push.
  void send(std::optional<std::map<std::string, std::int64_t>> audioOpenerRebind,
            nlohmann::json patch);
  void pushAnswered(std::int64_t revision, const nlohmann::json& state, bool accepted);
  void settlePresentation(std::int64_t revision);
  void layoutChecked(std::int64_t revision, bool askedWithPush, bool ok);
  void revealPresentation();
  void confirmNoteInputPresentation(const nlohmann::json& state, std::int64_t revision);
  void focusNavigationPopupOnce();
  void applyHomeComposerClearance();
  void applyTitleBandInsets();
  void focusShell();
  bool running() const { return !stopped_ && loaded_; }
  bool isBootstrapped() const { return running() && bootstrapped_; }
  bool notInert() const;
  std::optional<std::int64_t> publishedEpoch() const;
  // Where a pill's box is measured: in the web view's own coordinates, or
  // placed in its window's content.
  enum class AnchorSpace { view, window };
  void readPillAnchor(const char* script, AnchorSpace space, AnchorCompletion completion);
  bool epochMatches(std::int64_t epoch) const;
  bool sameWindow(std::uint64_t window) const;
  std::uint64_t windowID() const;

  // Tells the client through `report` (if there is a client), holding it
  // alive for the call; answers whether the host survived it.
  bool tell(void (ShellHostClient::*report)());

  ShellHostEnvironment environment_;
  std::shared_ptr<ShellHostClient> client_;
  std::shared_ptr<WebView> web_;
  std::uint64_t settledKeys_ = 0;
  // The view's key revision when its page loaded.
  std::uint64_t keysAtLoad_ = 0;
  std::shared_ptr<ShellOverlayWebView> overlayView_;
  std::shared_ptr<PaneSurface> surface_;
  std::unique_ptr<WKPresentationGate> presentationGate_;
  OneShotTimer presentationTimeout_;
  bool focusHomeWhenPresented_ = false;
  std::unique_ptr<ShellValidator> validator_;
  std::unique_ptr<WKDocumentModality> documentModality_;
  bool loaded_ = false;
  bool stopped_ = false;
  bool bootstrapped_ = false;
  bool closed_ = false;
  std::optional<SummaryMenuOpeningModality> summaryMenuOpeningModality_;
  bool navigationPopupOnly_ = false;
  bool navigationPopupFocused_ = false;
  bool navigationPopupFocusing_ = false;
  std::int64_t revision_ = 0;
  // The last push the page accepted, and when (continuous clock).
  std::int64_t acceptedRevision_ = 0;
  Nanoseconds acceptedAt_{0};
  // A push whose layout check confirmed before the page answered the push.
  std::int64_t laidOutRevision_ = 0;
  std::optional<std::int64_t> summaryMenuOpening_;
  std::optional<nlohmann::json> projected_;
  // The canonical text size of each top-level slot of `projected_`.
  std::map<std::string, std::size_t> slotBytes_;
  // The ids of the rows of its "meetings", once a check needed them.
  std::optional<ShellRowIDs> listIDs_;
  // The canonical text size of each array member ("name":value) of an
  // object slot of `projected_`, so that a member carried over is not
  // measured again.
  std::map<std::string, std::map<std::string, std::size_t>> memberBytes_;
  // Whether any row of the list's selection is selected, while its rows are
  // those last accepted against `listIDs_`.
  std::optional<bool> listSelectionRowsSelected_;
  bool presentedNoteBody_ = false;
  bool presentedRecordingNotes_ = false;
  std::optional<double> homeComposerClearance_;
  std::optional<std::pair<double, double>> titleBandInsets_;
  std::optional<std::int64_t> audioOpenerOpening_;
  std::string resourceRoot_;
  WeakPtrFactory<WebViewListener> listenerFactory_{this};
  // Last: closures handed to the web view, the gate, the modality and timers
  // hold its pointers, which turn null before any other member goes.
  WeakPtrFactory<ShellHost> weakFactory_{this};
};

}  // namespace norvale
