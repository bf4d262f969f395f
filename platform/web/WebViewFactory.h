#pragma once

#include <memory>

namespace norvale {

class WebView;
struct WebViewConfiguration;

// Makes the web views a pane host owns; the composition root passes the
// WebKitGTK factory, tests pass the fake one. Main thread only.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  virtual std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) = 0;
};

}  // namespace norvale
