/*
 * Builds the WebKitGTK view and returns it as a WebView, so callers need not name the concrete
 * class.
 */
#include "platform/webkit/WebKitGtkWebViewFactory.h"

#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

std::unique_ptr<WebView> WebKitGtkWebViewFactory::makeWebView(WebViewConfiguration configuration) {
  return std::make_unique<WebKitGtkWebView>(std::move(configuration));
}

}  // namespace norvale
