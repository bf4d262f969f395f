#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/check/WeakPtr.h"
#include "features/meetings/host/MetadataHostOwner.h"
#include "features/meetings/rules/MetadataCommand.h"
#include "features/meetings/rules/MetadataValidator.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

class WebView;
class WebViewFactory;

// The native side of the meeting metadata page: serves index.html and
// metadata.css on the "norvale-jp-metadata" scheme, injects metadata.js in
// the "NorvaleJPMetadata" world, pushes the owner's state into the page
// (only when its canonical bytes changed; the first push is the bootstrap)
// and hands the page's admitted messages to the owner. It knows nothing of
// meetings. Any failure of the page stops it for good and is told once.
//
// Main thread only. Page messages are outside input: everything but an
// admitted command from the index page is dropped.
class MetadataHost : private WebViewListener {
 public:
  static constexpr char kScheme[] = "norvale-jp-metadata";
  static constexpr char kIndexURL[] = "norvale-jp-metadata://bundle/index.html";
  static constexpr char kWorld[] = "NorvaleJPMetadata";
  static constexpr char kHandler[] = "metadata";
  static constexpr std::size_t kStateLimit = 2'097'152;
  static constexpr std::int64_t kMaxRevision = 9'007'199'254'740'991;

  // Throws when root/metadata.js cannot be read. Does not load the page.
  MetadataHost(WebViewFactory& factory, const std::filesystem::path& root,
               std::string panelInstance);
  ~MetadataHost();
  MetadataHost(const MetadataHost&) = delete;
  MetadataHost& operator=(const MetadataHost&) = delete;

  WebView& web() { return *web_; }
  // For what must not keep the view alive (the presentation gate).
  std::weak_ptr<WebView> weakWeb() const { return web_; }
  // Starts the one allowed navigation: the index page.
  void load();
  // Offers a state; it goes out when it differs from the last and the page
  // has loaded.
  void publish(const nlohmann::json& state);
  void stop();

  std::int64_t revision() const { return revision_; }
  bool stopped() const { return stopped_; }
  bool loaded() const { return loaded_; }

  // Who hears of the page's commands, failure and renderings; none until
  // set, and none once stopped.
  void setOwner(WeakPtr<MetadataHostOwner> owner) { owner_ = std::move(owner); }

 private:
  // Only the index page, once: after it loaded nothing navigates.
  NavigationDecision decideNavigation(const NavigationAction& action) override;
  void loadCommitted(const std::string& url) override;
  void loadFinished(const std::string& url) override;
  void loadFailed(const LoadFailure&) override { fail(); }
  void webProcessTerminated() override { fail(); }
  void fail();
  void push();
  void receive(const std::string& body, const std::string& pageURL);

  std::shared_ptr<WebView> web_;
  WeakPtr<MetadataHostOwner> owner_;
  MetadataValidator validator_;
  bool loaded_ = false;
  bool stopped_ = false;
  bool bootstrapped_ = false;
  std::int64_t revision_ = 0;
  std::optional<nlohmann::json> projected_;
  std::optional<std::string> lastData_;
  WeakPtrFactory<WebViewListener> listenerFactory_{this};
  WeakPtrFactory<MetadataHost> weakFactory_{this};
};

}  // namespace norvale
