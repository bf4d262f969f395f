/*
 * Stands in for a web view by recording the host's requests and letting a test supply the engine's
 * answers. Page calls and snapshots wait in lists until a test finishes one by its index, while
 * navigation, load and termination events go straight to the listener if it still exists. The
 * content revision rises with loads, delivered messages and calls marked as changing the page, so
 * code that watches it sees changes without a real page. State is updated before a callback runs,
 * because a callback may call back into the view.
 */
#include "platform/web/FakeWebView.h"

#include <stdexcept>

#include "base/check/Verify.h"
#include "platform/web/PageFunctionScript.h"

namespace norvale {

FakeWebView::FakeWebView(WebViewConfiguration configuration)
    : configuration_(std::move(configuration)) {
  VERIFY(!configuration_.contentWorldName.empty());
}

FakeWebView::~FakeWebView() {
  // Runs before the members are destroyed, so the callback still receives a whole FakeWebView.
  if (onDestroyed_) onDestroyed_(this);
}

void FakeWebView::addUserScript(const std::string& source, UserScriptInjectionTime time) {
  userScripts_.push_back({source, time});
}

bool FakeWebView::addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
  // emplace leaves an existing entry alone, so a second handler under the same name is dropped and
  // the result is false.
  return handlers_.emplace(name, std::move(handler)).second;
}

std::vector<std::string> FakeWebView::messageHandlerNames() const {
  std::vector<std::string> names;
  for (const auto& entry : handlers_) names.push_back(entry.first);
  return names;
}

void FakeWebView::callPageFunction(PageFunctionCall call, PageCallCompletion completion) {
  // Counted when the call is made, not when it is answered, and even if its preparation fails
  // below.
  if (call.changesPage) ++contentRevision_;
  PendingCall pending{std::move(call), {}};
  // The exception is kept as text instead of reaching the caller; the call then waits like the
  // others and fails when a test answers it.
  try {
    PageFunctionScript::prepare(pending.call);
  } catch (const std::invalid_argument& error) {
    pending.preparationFailure = error.what();
  }
  // Pushed together with its completion, since complete() uses one index for both lists.
  pending_.push_back(std::move(pending));
  completions_.push_back(std::move(completion));
}

void FakeWebView::deliverPendingForTesting() {
  std::vector<std::function<void()>> jobs;
  // Swapped out first, so a job that queues another does not disturb this loop; the new job waits
  // for the next delivery.
  jobs.swap(afterDeliveries_);
  for (auto& job : jobs) job();
}

void FakeWebView::load(const std::string& url) {
  ++contentRevision_;
  loadedURLs_.push_back(url);
}

void FakeWebView::writeSnapshotPNG(const std::string& path, SnapshotCompletion completion) {
  snapshotPaths_.push_back(path);
  snapshotCompletions_.push_back(std::move(completion));
}

NavigationDecision FakeWebView::requestNavigationForTesting(const NavigationAction& action) {
  WebViewListener* listener = listener_.get();
  return listener ? listener->decideNavigation(action) : NavigationDecision::refuse;
}

void FakeWebView::commitLoadForTesting(const std::string& url) {
  // Set before the listener is told, so a listener that asks for currentURL() gets the new
  // address.
  currentURL_ = url;
  ++contentRevision_;
  if (WebViewListener* listener = listener_.get()) listener->loadCommitted(url);
}

void FakeWebView::finishLoadForTesting() {
  ++contentRevision_;
  if (WebViewListener* listener = listener_.get()) listener->loadFinished(currentURL_);
}

void FakeWebView::failLoadForTesting(const LoadFailure& failure) {
  if (WebViewListener* listener = listener_.get()) listener->loadFailed(failure);
}

void FakeWebView::terminateWebProcessForTesting() {
  if (WebViewListener* listener = listener_.get()) listener->webProcessTerminated();
}

bool FakeWebView::postMessageForTesting(const std::string& name, const std::string& body) {
  auto found = handlers_.find(name);
  if (found == handlers_.end()) return false;
  ++contentRevision_;
  // A copy: the handler may remove itself or destroy this view.
  auto handler = found->second;
  if (handler) handler(ScriptMessage{body, currentURL_});
  return true;
}

void FakeWebView::answerPageCallForTesting(std::size_t index, const nlohmann::json& value) {
  answerPageCallWithTextForTesting(index, value.dump());
}

void FakeWebView::answerPageCallWithTextForTesting(std::size_t index, const std::string& jsonText) {
  VERIFY(index < pending_.size());
  // This refers into pending_, so the result must be worked out before complete() erases the
  // entry.
  const auto& pending = pending_[index];
  // A call that failed preparation fails with that reason, whatever jsonText holds.
  auto result = pending.preparationFailure.empty()
                    ? PageFunctionScript::readAnswer(jsonText, pending.call.resultLimit)
                    : PageCallResult::failed(pending.preparationFailure);
  complete(index, std::move(result));
}

void FakeWebView::failPageCallForTesting(std::size_t index, const std::string& why) {
  VERIFY(index < pending_.size());
  complete(index, PageCallResult::failed(why));
}

void FakeWebView::complete(std::size_t index, PageCallResult result) {
  // The completion is moved out and both entries erased before it runs, so it may make or answer
  // other calls. Later entries move down by one: after index 1 of three is answered, the former
  // index 2 is index 1.
  auto completion = std::move(completions_[index]);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
  completions_.erase(completions_.begin() + static_cast<std::ptrdiff_t>(index));
  if (completion) completion(std::move(result));
}

void FakeWebView::finishSnapshotForTesting(std::size_t index, bool written,
                                           const std::string& failure) {
  VERIFY(index < snapshotPaths_.size());
  // The same order as in complete(): both lists are shortened before the completion runs, so it
  // may ask for another snapshot.
  auto completion = std::move(snapshotCompletions_[index]);
  snapshotPaths_.erase(snapshotPaths_.begin() + static_cast<std::ptrdiff_t>(index));
  snapshotCompletions_.erase(snapshotCompletions_.begin() + static_cast<std::ptrdiff_t>(index));
  if (completion) completion(written, failure);
}

}  // namespace norvale
