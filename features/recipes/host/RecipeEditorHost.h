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
#include "base/check/WeakPtr.h"
#include "features/recipes/rules/RecipeEditorSnapshot.h"
#include "features/recipes/rules/RecipeEditorValidator.h"
#include "platform/ui/UIColor.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

class EditorPaneMount;
class PaneSurface;
class WKPresentationGate;
class WebView;
class WebViewFactory;
struct ScriptMessage;

// What a recipe editor host is built from; the composition root fills it.
struct RecipeEditorHostEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;  // the main thread's
  // The packaged "RecipeEditor" folder: index.html, recipe-editor.css,
  // recipe-editor.js.
  std::filesystem::path root;
  // The pane's place over the main window's content, for its web view.
  std::function<std::shared_ptr<EditorPaneMount>(WebView&)> mountFor;
  // Painted behind the page while it is concealed.
  UIColor pageColor{};
  // The validator's rate clock in seconds; the system uptime when empty.
  std::function<double()> validatorClock;
};

// The recipe editor page in the main window, and the only native object that
// talks to it: a web view that can load nothing but "index.html" and
// "recipe-editor.css" from the private scheme "norvale-jp-recipe-editor",
// the page's script injected into the world "NorvaleJPRecipeEditor" (the
// markup carries none), the pane hidden until the page has laid out a state
// that is "active", each checked state pushed once (an unchanged one is not
// sent again unless forced), admitted page commands handed to the owner,
// and the page's current draft read on request.
//
// Trust: the page is untrusted. Commands are taken only once the pane is
// shown, from the page's own address, through RecipeEditorValidator, and
// only when they carry the context epoch of the last state; everything else
// is dropped without a word. Any breakage (no load within 15 seconds of
// present(), a failed load, a crashed web process, a state that fails its
// check, a page call that does not answer true, a page that cannot be
// shown) closes the host and calls onFailure once.
//
// One host serves one opened editor; a closed host is never used again.
// Main thread only; every callback holds the host weakly and callbacks may
// close or drop it.
class RecipeEditorHost : private WebViewListener {
 public:
  static constexpr char kWorld[] = "NorvaleJPRecipeEditor";
  static constexpr char kHandler[] = "recipeEditor";
  static constexpr std::size_t kStateLimit = 262'144;
  static constexpr std::int64_t kMaxRevision = 9'007'199'254'740'991;
  static constexpr Nanoseconds kStartupTimeout = std::chrono::seconds(15);
  static constexpr Nanoseconds kSettleRetry = std::chrono::milliseconds(100);

  // Throws when "recipe-editor.js" cannot be read; nothing is built then.
  explicit RecipeEditorHost(RecipeEditorHostEnvironment environment);
  ~RecipeEditorHost();
  RecipeEditorHost(const RecipeEditorHost&) = delete;
  RecipeEditorHost& operator=(const RecipeEditorHost&) = delete;

  // Puts the pane over the window's content (concealed) and starts loading
  // the page; nothing when closed or already presented.
  void present();
  // Takes a new state; it goes out once the page has loaded.
  void publish(const nlohmann::json& state, bool force);
  // Asks the page for its current draft; `completion` runs exactly once,
  // with nothing when the page cannot answer. A failed snapshot does not
  // fail the host.
  void freshSnapshot(std::function<void(std::optional<RecipeEditorSnapshot>)> completion);
  void close();

  std::function<void(const RecipeEditorCommand&)> onCommand;
  std::function<void()> onFailure;

  bool closed() const { return closed_; }
  bool loaded() const { return loaded_; }
  bool bootstrapped() const { return bootstrapped_; }
  bool revealed() const;
  std::int64_t revision() const { return revision_; }
  WebView& web() const { return *web_; }
  const std::string& nonceForTesting() const { return validator_.nonce(); }
  void setRevisionForTesting(std::int64_t revision) { revision_ = revision; }

 private:
  NavigationDecision decideNavigation(const NavigationAction& action) override;
  void loadFinished(const std::string& url) override;
  void loadFailed(const LoadFailure&) override { fail(); }
  void webProcessTerminated() override { fail(); }
  void fail();
  void send();
  void settle(std::int64_t sent);
  void receive(const ScriptMessage& message);
  bool projectedActive() const;

  RecipeEditorHostEnvironment environment_;
  RecipeEditorValidator validator_;
  std::shared_ptr<WebView> web_;
  std::shared_ptr<EditorPaneMount> mount_;
  std::shared_ptr<PaneSurface> surface_;
  std::unique_ptr<WKPresentationGate> gate_;
  bool presented_ = false;
  bool loaded_ = false;
  bool bootstrapped_ = false;
  bool closed_ = false;
  std::int64_t revision_ = 0;
  std::optional<nlohmann::json> projected_;
  std::optional<std::string> lastData_;
  OneShotTimer watchdog_;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<WebViewListener> listenerFactory_{this};
  WeakPtrFactory<RecipeEditorHost> weakFactory_{this};
};

}  // namespace norvale
