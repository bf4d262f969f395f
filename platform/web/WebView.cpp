#include "platform/web/WebView.h"

namespace norvale {

WebView::~WebView() = default;

}  // namespace norvale
