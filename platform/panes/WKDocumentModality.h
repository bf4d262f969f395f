#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Executor.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class WebView;

// Makes one web document inert or live and knows whether its page confirmed
// it. `attach` installs the page hook window.norvaleDocumentModality in the
// view's content world at document start; every change of the wanted state
// goes to the hook under a higher serial bound to this attachment's
// documentID, one exchange at a time, each bounded by `timeout` on the
// uptime clock. The editor may also grant one summary operation exclusive
// use of its document (`acquireEditor`), which the page may refuse.
//
// Owns its waiters and the pending deadline; holds the web view weakly.
// Page answers are untrusted: only the boolean true, for the current serial,
// document identity and web view, counts as confirmation.
//
// Main thread only. Waiters and onFailure run from page answers, the
// deadline or the calls that displace them (set, acquireEditor, attach,
// detach); they may call back into the modality.
class WKDocumentModality {
 public:
  using Completion = std::function<void(bool)>;

  // `timeoutSeconds` must be finite and not negative.
  WKDocumentModality(Executor& executor, double timeoutSeconds);
  ~WKDocumentModality();
  WKDocumentModality(const WKDocumentModality&) = delete;
  WKDocumentModality& operator=(const WKDocumentModality&) = delete;

  void attach(std::weak_ptr<WebView> web, std::optional<std::string> editorOperation);
  void detach();
  void documentReady();
  void set(bool inhibited, bool retry, Completion completion);
  // `request` is handed to the page unchanged; its "operation" string
  // becomes the admitted operation when the page admits it.
  void acquireEditor(nlohmann::json request, Completion completion);

  std::function<void()> onFailure;

  bool desired() const { return desired_; }
  bool acknowledged() const { return acknowledged_; }
  std::int64_t serial() const { return serial_; }
  const std::string& documentID() const { return documentID_; }
  bool ready() const { return ready_; }
  bool failed() const { return failed_; }
  const std::optional<std::string>& admittedOperation() const { return admittedOperation_; }
  std::optional<std::int64_t> inFlight() const { return inFlight_; }

  // The text of the hook script for the given hold and state values.
  static std::string hookScript(const nlohmann::json& hold, const nlohmann::json& state);

 private:
  void pump();
  void invoke(std::int64_t sent, const std::string& doc, const std::shared_ptr<WebView>& web);
  void finish(bool ok, std::int64_t sent, const std::string& doc,
              const std::weak_ptr<WebView>& web);
  void cancelDeadline();
  void answerWaiters(bool ok);
  nlohmann::json stateValue(std::int64_t serial) const;

  Executor& executor_;
  bool desired_ = false;
  std::int64_t serial_ = 0;
  std::string documentID_;
  bool acknowledged_ = false;
  std::weak_ptr<WebView> web_;
  Nanoseconds timeout_;
  bool ready_ = false;
  bool failed_ = false;
  std::optional<nlohmann::json> admission_;
  std::optional<std::string> admittedOperation_;
  std::optional<std::int64_t> inFlight_;
  std::vector<Completion> waiters_;
  Executor::TimerID deadline_ = 0;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<WKDocumentModality> weakFactory_{this};
};

}  // namespace norvale
