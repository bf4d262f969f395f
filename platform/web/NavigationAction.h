#pragma once

#include <string>

namespace norvale {

// Which frame a navigation targets, as far as the engine tells. WebKitGTK does
// not name the frame of a navigation request, so a web view reports `main`
// only for the load it was asked to start itself (`WebView::load`) and
// `unknown` for every navigation the page starts; once the engine has a
// response it knows the frame and reports `main` or `sub`. A policy that must
// keep a page in place treats `unknown` and `sub` alike: refuse.
enum class NavigationFrame { main, sub, unknown };

// Each navigation is asked about twice: when it is requested, and again when
// its response arrives (before the response is shown). Refusing at either
// stage ends the navigation.
enum class NavigationStage { request, response };

enum class NavigationDecision { allow, refuse };

// One navigation as a policy sees it. Nothing here comes from the page's own
// claims: the URL is the engine's request URL.
struct NavigationAction {
  std::string url;
  NavigationFrame frame = NavigationFrame::unknown;
  NavigationStage stage = NavigationStage::request;
};

}  // namespace norvale
