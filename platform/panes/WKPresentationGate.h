#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/Executor.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class PaneSurface;
class WebView;

// Keeps one web pane invisible until its page has confirmed, under a fresh
// ticket, that the element the user will see is laid out at the pane's
// current size: `conceal` hides the native view, `settle` asks the page, and
// `reveal` shows the view again. The host decides what a failed settle means.
//
// Owns only its counters and the pending one-second deadline (a silent
// page is asked up to three times); holds the
// concealed view, the web view and its placement weakly, so a host may be
// torn down with a settle pending (nothing is reported then). Page answers
// are untrusted: only the boolean true, for the current generation and an
// unchanged size and window, counts.
//
// Main thread only. The completion runs from the executor or a page answer,
// never inside settle(); it may call back into the gate.
class WKPresentationGate {
 public:
  enum class Surface { shell, chat, audioRecording, audioModal, recipe, metadata };
  using Completion = std::function<void(bool)>;

  // How long a page has to answer one ask, and how often it is asked
  // before its silence fails the settle.
  static constexpr Nanoseconds kDeadline = std::chrono::seconds(1);
  static constexpr int kAttempts = 3;

  // The name the page receives as `kind`.
  static std::string_view kindName(Surface surface);
  // The page-side check, run as an asynchronous function with the named
  // arguments kind, width, height and token.
  static const std::string& presentationScript();

  explicit WKPresentationGate(Executor& executor);
  ~WKPresentationGate();
  WKPresentationGate(const WKPresentationGate&) = delete;
  WKPresentationGate& operator=(const WKPresentationGate&) = delete;

  const std::string& visualOwner() const { return visualOwner_; }
  std::int64_t generation() const { return generation_; }
  bool isPresented() const { return isPresented_; }
  // A settle has asked the page and waits for its answer or its deadline.
  bool isSettling() const { return deadline_ != 0; }

  // Hides `view` until the next reveal(): alpha 0, hidden from accessibility,
  // no hit testing, focus moved off it.
  void conceal(const std::shared_ptr<PaneSurface>& view);
  // Invalidates any settle in progress.
  void cancel();
  // Shows the concealed view again; nothing when it is gone or was never set.
  void reveal();
  // `web` is the pane's web view and `placement` the native view it is shown
  // in (its window is the one captured). `current` says whether the host
  // still wants this presentation. The completion runs at most once, and
  // never when the settle was overtaken, `current` turned false, or the view
  // or its window went away.
  void settle(std::weak_ptr<WebView> web, std::weak_ptr<PaneSurface> placement, Surface surface,
              std::function<bool()> current, Completion completion);

  std::uint64_t pendingDeadlineForTesting() const { return deadline_; }

 private:
  struct Settle;
  void ask(std::weak_ptr<WebView> web, std::weak_ptr<PaneSurface> placement, Surface surface,
           std::function<bool()> current, Completion completion, int attempt);
  void finish(const std::shared_ptr<Settle>& settle, bool ok);

  Executor& executor_;
  std::string visualOwner_;
  std::int64_t generation_ = 0;
  Executor::TimerID deadline_ = 0;
  std::weak_ptr<PaneSurface> surfaceView_;
  bool accessibilityWasHidden_ = false;
  bool isPresented_ = false;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<WKPresentationGate> weakFactory_{this};
};

}  // namespace norvale
