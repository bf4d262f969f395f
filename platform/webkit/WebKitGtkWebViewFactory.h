#pragma once

#include "platform/web/WebViewFactory.h"

namespace norvale {

// Makes WebKitGtkWebViews. Needs GTK initialised; main thread only.
class WebKitGtkWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) override;
};

}  // namespace norvale
