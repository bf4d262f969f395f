/*
 * Makes fake web views and lists the living ones through raw pointers it does not own. Each view
 * gets a callback that takes it off the list on destruction, and the factory's destructor clears
 * the callbacks of those that remain.
 */
#include "platform/web/FakeWebViewFactory.h"

#include <algorithm>

#include "platform/web/FakeWebView.h"

namespace norvale {

FakeWebViewFactory::FakeWebViewFactory() : live_(std::make_shared<std::vector<FakeWebView*>>()) {}

FakeWebViewFactory::~FakeWebViewFactory() {
  // Views that outlive the factory no longer report to it.
  for (auto* view : *live_) view->setOnDestroyedForTesting(nullptr);
}

std::unique_ptr<WebView> FakeWebViewFactory::makeWebView(WebViewConfiguration configuration) {
  auto view = std::make_unique<FakeWebView>(std::move(configuration));
  ++made_;
  live_->push_back(view.get());
  // Held weakly, so a view's callback does not keep the list alive after the factory is gone.
  std::weak_ptr<std::vector<FakeWebView*>> registry = live_;
  view->setOnDestroyedForTesting([registry](FakeWebView* gone) {
    if (auto live = registry.lock()) std::erase(*live, gone);
  });
  return view;
}

}  // namespace norvale
