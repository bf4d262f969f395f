#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/web/WebViewGeometry.h"

namespace norvale {

// Web view geometry set by a test: placements per view (none: not in a
// window), a hit test per view, and frame observers the test can fire.
// Main thread only.
class FakeWebViewGeometry final : public WebViewGeometry {
 public:
  std::optional<Placement> placement(const WebView& web) const override;
  bool landsIn(const WebView& web, double x, double y) const override;
  std::function<void()> observeFrame(const WebView& web, std::function<void()> changed) override;

  // Runs the observers of `web`, as a move or resize would.
  void frameChangedForTesting(const WebView& web);
  int observerCount() const { return static_cast<int>(observers_->size()); }

  std::map<const WebView*, Placement> placements;
  // Unset for a view: every point lands in it.
  std::map<const WebView*, std::function<bool(double, double)>> hits;

 private:
  struct Observer {
    const WebView* web;
    std::function<void()> changed;
  };
  std::shared_ptr<std::map<int, Observer>> observers_ = std::make_shared<std::map<int, Observer>>();
  int next_ = 0;
};

}  // namespace norvale
