#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/bridge/AudioCommand.h"
#include "base/check/WeakPtr.h"
#include "features/recording/panel/host/AudioPanelOwner.h"
#include "features/recording/panel/rules/AudioPanelPresentation.h"
#include "features/recording/panel/rules/AudioPanelStartup.h"
#include "platform/ui/AudioPanelMountListener.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

class AudioPanelMount;
class AudioPanelValidator;
struct AudioPanelLiveUpdate;
class Clock;
class DesktopSettings;
class PaneSurface;
class WKPresentationGate;
class WebView;
class WebViewFactory;
struct NavigationAction;
struct PageCallResult;
struct ScriptMessage;
enum class NavigationDecision;

// What a recording panel host is built from; the composition root fills it.
struct AudioPanelHostEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;
  // The packaged "Audio" folder (index.html, audio.css, audio.js).
  std::filesystem::path packagedRoot;
  // The native view the web view is shown in, adapted for the presentation
  // gate; called once, right after the web view is made.
  std::function<std::shared_ptr<PaneSurface>(WebView&)> surfaceFor;
  // Or the card's place in the main window (docked or as a sheet on a
  // dimming backdrop), which also gives the view; used when set.
  std::function<std::shared_ptr<AudioPanelMount>(WebView&)> mountFor;
  // The validator's rate clock; the system uptime when null.
  const Clock* validatorClock = nullptr;
  // Whether the user asked for reduced motion; none counts as no.
  const DesktopSettings* desktopSettings = nullptr;
};

// Owns the recording panel's web view and everything between it and native
// code: the private scheme serving only the page and its style sheet, the
// content world "NorvaleJPAudio" with the injected "audio.js" and the
// "audio" handler, a navigation policy allowing exactly one load of the
// page, the 15-second start-up watchdog, the presentation gate, the state,
// presentation and clock pushes, and the admission of the page's commands.
//
// Trust: the page is untrusted. The engine names neither the frame, the
// origin nor the world that posted a message, so the host relies on the
// view's shape: the handler exists only in the private world, the script is
// injected into the top frame only, every subframe, unknown-frame or second
// navigation is refused, and each message is checked against the view's
// current URL. Commands pass AudioPanelValidator and must carry the epoch of
// the state last published. Page answers count only as the boolean true for
// the revisions they were asked under.
//
// A host fails once: the first start-up or bridge failure reports its code
// to the owner and closes the host; it never reloads. Main thread only.
// The owner (AudioPanelOwner, held weakly) is called from web view events,
// page answers and timers (its failure also inside publish()), and may
// close() or destroy the host from any of them.
class AudioPanelHost final : private AudioPanelMountListener, private WebViewListener {
 public:
  static constexpr char kWorld[] = "NorvaleJPAudio";
  static constexpr char kPageURL[] = "norvale-jp-audio://bundle/index.html";
  static constexpr std::size_t kStateLimit = 2097152;
  static constexpr Nanoseconds kStartupTimeout = std::chrono::seconds(15);
  static constexpr Nanoseconds kDismissalTimeout = std::chrono::milliseconds(500);
  // A state differing from the one on the page only in its live parts (the
  // partial line, the clock, the transcript rows) waits until this long
  // after the previous push, and goes at once with the next clock tick: the
  // page changes once a second while recording, with the clock, not on
  // every interim and final. Each change the page draws keeps the engine
  // drawing frames for a while after it, so changes a few times a second
  // kept it drawing all the time.
  static constexpr Nanoseconds kLiveInterval = std::chrono::seconds(1);

  // Throws when "audio.js" cannot be read from the resource folder
  // (`resourceOverride` when given, else the packaged one).
  AudioPanelHost(AudioPanelHostEnvironment environment,
                 std::optional<std::filesystem::path> resourceOverride, AudioPanelTab initialTab,
                 AudioPanelMode initialMode);
  ~AudioPanelHost() override;
  AudioPanelHost(const AudioPanelHost&) = delete;
  AudioPanelHost& operator=(const AudioPanelHost&) = delete;

  // Places the card in the window when it is not there yet (docked, or as a
  // sheet in the modal modes), watches the window's closing, and starts
  // the panel the first time; with `activate`, brings it forward.
  void show(bool activate);
  // Gives the page the keyboard focus, now or once it is revealed.
  void bringToFront();
  // Who hears the panel's events; none until set. Safe to change at any time.
  void setOwner(WeakPtr<AudioPanelOwner> owner) { owner_ = std::move(owner); }
  // Tears the panel down and tells the owner once; safe to call again.
  void close();

  // The panel state: checked, encoded and pushed when it changed. A state
  // that fails its check, is larger than 2 MiB or goes back in epoch fails
  // the panel with "AUDIO_STATE_REJECTED". A state differing from the last
  // one pushed only in the clock, the partial line and the transcript rows
  // goes as those changes, at most every kLiveInterval.
  void publish(const nlohmann::json& state);
  // The same, keeping `state` itself rather than a copy when it changed.
  void publish(nlohmann::json&& state);
  // The recording clock of a running recording, between state changes; a
  // change of the live parts waiting for its turn goes with it.
  void publishRecordingClock(std::int64_t epoch, const std::string& state, std::int64_t seconds);
  // Switches tab and mode; the modal modes always show the summary tab.
  void present(AudioPanelTab tab, AudioPanelMode mode);
  void setSettingsObscured(bool obscured);
  // The line under the card telling that the window's pages could not be
  // made inert or live again; none hides it.
  void setModalityStatus(std::optional<std::string> text);
  const std::optional<std::string>& modalityStatus() const { return modalityStatus_; }

  // Closes the docked recording details with the page's short closing
  // animation: `onBegin` runs at once, `completion` once the page answered,
  // after at most 500 ms, or at once when the page cannot animate. Outside
  // the details, or once stopped, `completion` runs at once without
  // `onBegin`; while one runs, another does nothing. Another presentation
  // or close() abandons it without completing it.
  void dismissRecordingDetails(std::function<void()> onBegin, std::function<void()> completion);
  bool isDismissingRecordingDetails() const { return dismissalToken_.has_value(); }

  // The page delivered again what the open template editor already holds:
  // the state goes to it once more so it learns what was taken. Only while
  // the shown editor is still that editing generation and draft; true when
  // sent.
  bool reacknowledgeTemplateEditor(const std::string& generation, const std::string& draft);

  const std::shared_ptr<const nlohmann::json>& projected() const { return projected_; }
  AudioPanelStartup::Stage stage() const { return startup_.stage; }
  AudioPanelTab presentationTab() const { return presentationTab_; }
  AudioPanelMode presentationMode() const { return presentationMode_; }
  std::int64_t presentationRevision() const { return presentationRevision_; }
  std::int64_t currentVisibilityRevision() const { return currentVisibilityRevision_; }
  bool isPresented() const;
  // The shown page takes input: its command buttons are enabled from the
  // second frame drawn after the reveal on.
  bool inputReady() const { return inputReady_; }
  bool loaded() const { return loaded_; }
  bool stopped() const { return stopped_; }
  bool closed() const { return closed_; }
  bool settingsObscured() const { return settingsObscured_; }
  // The window's keyboard focus is in the panel's page.
  bool ownsKeyboardFocus() const;
  WebView& web() const { return *web_; }
  const std::shared_ptr<WebView>& sharedWeb() const { return web_; }
  WeakPtr<AudioPanelHost> weakPtr() { return weakFactory_.weakPtr(); }
  const std::string& nonceForTesting() const;
  AudioPanelOwner* ownerForTesting() const { return owner_.get(); }

 private:
  // Tells the owner, when there is one, of `event`; false when the host did
  // not survive it (or was gone already).
  static bool tell(const WeakPtr<AudioPanelHost>& alive, void (AudioPanelOwner::*event)());
  void start();
  void mountCard();
  void watchWindow();
  // AudioPanelMountListener: the card's window, heard while it is mounted
  // for this panel.
  void backdropDismissed() override;
  void pointerPressed(bool outsideCard) override;
  bool keyPressed() override;
  void windowClosing() override;
  void armPresentationTimeout();
  void fail(AudioPanelStartup::Failure failure);
  NavigationDecision decideNavigation(const NavigationAction& action) override;
  void loadCommitted(const std::string&) override { didCommit(); }
  void loadFinished(const std::string&) override { didFinish(); }
  void loadFailed(const LoadFailure&) override {
    fail(AudioPanelStartup::Failure::navigationFailed);
  }
  void webProcessTerminated() override { fail(AudioPanelStartup::Failure::processTerminated); }
  void didCommit();
  void didFinish();
  void receive(const ScriptMessage& message);
  bool acceptPresentation(const AudioCommand& command);
  void send();
  // With `clock`, now (a clock tick), showing that elapsed time.
  // `owned`, when given, is `state` and may be moved from.
  void take(const nlohmann::json& state, nlohmann::json* owned);
  void sendChanges(std::optional<std::int64_t> clock = std::nullopt);
  void sendLive(const AudioPanelLiveUpdate& update, std::optional<std::int64_t> clock);
  void liveRefused(std::int64_t revision);
  void stateAnswered(bool bootstrap, std::int64_t revision, std::optional<std::int64_t> epoch,
                     std::int64_t presentation, const PageCallResult& result);
  void sendPresentation();
  void presentationAnswered(std::int64_t presentation, std::optional<std::int64_t> epoch,
                            const PageCallResult& result);
  void markInitialPresentationReady();
  void presentWhenReady();
  void revealed();
  void enableInputWhenDrawn();
  void finishRecordingDismissal(const std::string& token);
  void cancelRecordingDismissal(bool reveal);
  void clearRecordingDismissal();
  std::optional<std::int64_t> projectedEpoch() const;
  bool projectedActive() const;
  bool cardHidden() const { return settingsObscured_; }

  AudioPanelHostEnvironment environment_;
  WeakPtr<AudioPanelOwner> owner_;
  std::shared_ptr<WebView> web_;
  std::shared_ptr<AudioPanelMount> mount_;
  std::shared_ptr<PaneSurface> surface_;
  std::unique_ptr<WKPresentationGate> presentationGate_;
  std::unique_ptr<AudioPanelValidator> validator_;
  AudioPanelStartup startup_;
  OneShotTimer startupWatchdog_;
  AudioPanelTab presentationTab_;
  AudioPanelMode presentationMode_;
  std::int64_t presentationRevision_ = 1;
  std::int64_t presentationSentRevision_ = 0;
  std::int64_t currentVisibilityRevision_ = 1;
  bool presentationInFlight_ = false;
  std::int64_t revision_ = 0;
  std::int64_t stateAcknowledgedRevision_ = 0;
  bool initialPresentationReadyPending_ = true;
  bool focusWhenPresented_ = false;
  bool inputReady_ = false;
  bool settingsObscured_ = false;
  bool started_ = false;
  bool loaded_ = false;
  bool bootstrapped_ = false;
  bool stopped_ = false;
  bool closed_ = false;
  // The state last taken, and the one last pushed to the page (often the
  // same one: they share it rather than copy a recording's state each push).
  std::shared_ptr<const nlohmann::json> projected_;
  std::shared_ptr<const nlohmann::json> sent_;
  // When the state was last pushed.
  std::optional<Nanoseconds> sentAt_;
  OneShotTimer liveTimer_;
  std::optional<std::int64_t> lastClockSeconds_;
  std::optional<std::string> dismissalToken_;
  std::function<void()> dismissalCompletion_;
  OneShotTimer dismissalWatchdog_;
  std::optional<std::int64_t> dismissalEpoch_;
  std::optional<std::string> modalityStatus_;
  WeakPtrFactory<WebViewListener> listenerFactory_{this};
  // Last: closures handed to the web view, the gate and timers hold its
  // pointers, which turn null before any other member goes.
  WeakPtrFactory<AudioPanelHost> weakFactory_{this};
};

}  // namespace norvale
