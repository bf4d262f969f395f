#pragma once

#include <memory>
#include <vector>

#include "platform/web/WebViewFactory.h"

namespace norvale {

class FakeWebView;

// Makes FakeWebViews and keeps track of the ones still alive, in the order
// made, so a test can reach the view a host built for itself. Main thread
// only; the factory must outlive the views it made.
class FakeWebViewFactory final : public WebViewFactory {
 public:
  FakeWebViewFactory();
  ~FakeWebViewFactory() override;

  std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) override;

  const std::vector<FakeWebView*>& liveViews() const { return *live_; }
  FakeWebView* lastView() const { return live_->empty() ? nullptr : live_->back(); }
  int madeCount() const { return made_; }

 private:
  std::shared_ptr<std::vector<FakeWebView*>> live_;
  int made_ = 0;
};

}  // namespace norvale
