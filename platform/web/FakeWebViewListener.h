/*
 * Records what a web view reports, one list for each kind of event, and lets a test decide
 * navigations through a replaceable function. A test hands weakPtr() to the view and then reads
 * the public records. Because the events are kept apart, the lists do not show the order between,
 * say, a commit and a failure.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/check/WeakPtr.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

// A listener for tests: it records what the view reported and answers
// navigations with `policy` (none: every navigation is refused).
class FakeWebViewListener final : public WebViewListener {
 public:
  using Policy = std::function<NavigationDecision(const NavigationAction&)>;

  // Inside the initialiser's parentheses policy is the parameter, which hides the member of the
  // same name.
  explicit FakeWebViewListener(Policy policy = {}) : policy(std::move(policy)) {}

  static NavigationDecision allowEverything(const NavigationAction&) {
    return NavigationDecision::allow;
  }

  NavigationDecision decideNavigation(const NavigationAction& action) override {
    // Recorded before the decision, so refused navigations are listed too.
    actions.push_back(action);
    // The test for an empty policy is needed because calling an empty std::function throws.
    return policy ? policy(action) : NavigationDecision::refuse;
  }
  void loadCommitted(const std::string& url) override { committed.push_back(url); }
  void loadFinished(const std::string& url) override { finished.push_back(url); }
  void loadFailed(const LoadFailure& failure) override { failures.push_back(failure); }
  void webProcessTerminated() override { ++terminations; }

  WeakPtr<WebViewListener> weakPtr() const { return factory_.weakPtr(); }

  Policy policy;
  std::vector<NavigationAction> actions;
  std::vector<std::string> committed;
  std::vector<std::string> finished;
  std::vector<LoadFailure> failures;
  int terminations = 0;

 private:
  // Declared last and so destroyed first, before the records above it.
  WeakPtrFactory<WebViewListener> factory_{this};
};

}  // namespace norvale
