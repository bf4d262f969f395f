#pragma once

#include <string>

#include "platform/web/NavigationAction.h"

namespace norvale {

struct LoadFailure {
  std::string url;
  std::string description;
};

// What a view reports to the pane that owns it. A view holds its listener
// weakly: once the listener is gone the view reports nothing and refuses
// every navigation. A call may destroy the view: the view touches nothing of
// itself after a call returns. Events a pane has no use for keep their empty
// bodies; a listener that decides nothing refuses every navigation.
class WebViewListener {
 public:
  virtual ~WebViewListener() = default;

  virtual NavigationDecision decideNavigation(const NavigationAction&) {
    return NavigationDecision::refuse;
  }
  virtual void loadCommitted(const std::string& /*url*/) {}
  virtual void loadFinished(const std::string& /*url*/) {}  // not after a failed load
  virtual void loadFailed(const LoadFailure&) {}            // no error page is shown after it
  virtual void webProcessTerminated() {}
};

}  // namespace norvale
