/*
 * Keeps a web page's root element inert and hidden, or live again, to match the desired_ flag.
 * Each change takes a new serial_, and pump() sends the newest state with at most one exchange in
 * flight, guarded by a deadline. finish() takes the page's answer or the timeout and then
 * acknowledges, fails, or pumps again if the state has moved on. attach() must come before
 * documentReady(), since page calls are made only once the document is ready. Callers' completions
 * wait in waiters_ and hear false when a later change overtakes them.
 */
#include "platform/panes/WKDocumentModality.h"

#include <cmath>
#include <utility>

#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

// The page's half of the protocol. It binds to the first documentID it sees and refuses a lower
// serial, or the same serial with the opposite flag: after serial 5 inhibited, 4 is refused, 5
// inhibited is accepted again and 5 released is not. The root's attributes are saved only on the
// first inhibit, so a repeat can't overwrite them with the hook's own values. The last line is an
// unfinished assignment that hookScript() completes.
constexpr const char* kHookLines[] = {
    "(()=>{",
    " let identity=null,serial=-1,original=null,lastDesired=null;",
    " window.norvaleDocumentModality=value=>{",
    "  if(!value||Object.keys(value).sort().join(',')!=='documentID,inhibited,serial'||typeof "
    "value.documentID!=='string'||!Number.isSafeInteger(value.serial)||value.serial<1||typeof "
    "value.inhibited!=='boolean')return false;",
    "  if(identity!==null&&identity!==value.documentID)return false;",
    "  if(value.serial<serial||(value.serial===serial&&lastDesired!==null&&lastDesired!==value."
    "inhibited))return false;",
    "  const root=document.documentElement;if(!root)return false;",
    "  identity=value.documentID;serial=value.serial;lastDesired=value.inhibited;",
    "  window.norvaleSummaryModalityChanged?.(serial);",
    "  if(value.inhibited){",
    "   if(original===null)original={inert:root.getAttribute('inert'),hidden:root.getAttribute('"
    "aria-hidden')};",
    "   root.setAttribute('inert','');root.setAttribute('aria-hidden','true');",
    "   return root.inert===true&&root.getAttribute('aria-hidden')==='true';",
    "  }",
    "  if(original!==null){",
    "   for(const [name,key] of [['inert','inert'],['aria-hidden','hidden']]){const "
    "v=original[key];if(v===null)root.removeAttribute(name);else root.setAttribute(name,v)}",
    "   original=null;",
    "  }",
    "  return true;",
    " };",
    "})();",
    "window.norvaleSummaryHold=",
};

}  // namespace

std::string WKDocumentModality::hookScript(const nlohmann::json& hold,
                                           const nlohmann::json& state) {
  std::string script;
  bool first = true;
  for (const char* line : kHookLines) {
    if (!first) script += '\n';
    script += line;
    first = false;
  }
  // A null hold gives "window.norvaleSummaryHold=null;", after which the script applies the state
  // at once.
  script += canonicalJSONData(hold);
  script += ";window.norvaleDocumentModality(";
  script += canonicalJSONData(state);
  script += ");";
  return script;
}

WKDocumentModality::WKDocumentModality(Executor& executor, double timeoutSeconds)
    : executor_(executor), documentID_(crypto::UUID::random().uppercaseString()) {
  // Checked before the cast, because NaN or infinity has no integer count of nanoseconds.
  VERIFY(std::isfinite(timeoutSeconds) && timeoutSeconds >= 0);
  timeout_ = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(timeoutSeconds));
}

WKDocumentModality::~WKDocumentModality() {
  cancelDeadline();
}

// The hook compares the key list exactly, so a key added here without changing the script would
// make it refuse each state.
nlohmann::json WKDocumentModality::stateValue(std::int64_t serial) const {
  return {{"documentID", documentID_}, {"inhibited", desired_}, {"serial", serial}};
}

void WKDocumentModality::cancelDeadline() {
  if (deadline_) executor_.cancel(deadline_);
  deadline_ = 0;
}

void WKDocumentModality::answerWaiters(bool ok) {
  // Taken out first: a waiter may call set() and queue a new one.
  auto waiters = std::move(waiters_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  waiters_.clear();
  for (auto& waiter : waiters)
    if (waiter) waiter(ok);
}

void WKDocumentModality::attach(std::weak_ptr<WebView> web,
                                std::optional<std::string> editorOperation) {
  VERIFY(executor_.isCurrent());
  admission_.reset();
  admittedOperation_.reset();
  cancelDeadline();
  inFlight_.reset();
  web_ = std::move(web);
  // A new identity makes finish() drop answers meant for the previous document. serial_ keeps
  // counting across documents.
  documentID_ = crypto::UUID::random().uppercaseString();
  ++serial_;
  ready_ = false;
  failed_ = false;
  acknowledged_ = false;
  if (desired_) admittedOperation_ = std::move(editorOperation);
  nlohmann::json hold = nullptr;
  if (admittedOperation_) hold = {{"operation", *admittedOperation_}, {"serial", serial_}};
  // Built before the waiters are answered, because one may call set(), which clears
  // admittedOperation_ and raises serial_.
  auto script = hookScript(hold, stateValue(serial_));
  answerWaiters(false);
  if (auto view = web_.lock()) view->addUserScript(script, UserScriptInjectionTime::documentStart);
}

// desired_ and serial_ are kept, so the next attach() carries the same wish into the new document.
void WKDocumentModality::detach() {
  VERIFY(executor_.isCurrent());
  admission_.reset();
  admittedOperation_.reset();
  cancelDeadline();
  inFlight_.reset();
  web_.reset();
  ready_ = false;
  acknowledged_ = false;
  answerWaiters(false);
}

void WKDocumentModality::documentReady() {
  VERIFY(executor_.isCurrent());
  if (ready_) return;
  ready_ = true;
  // A deadline that ran out while the page was loading is forgiven here, and the state is sent
  // afresh.
  failed_ = false;
  cancelDeadline();
  inFlight_.reset();
  pump();
}

void WKDocumentModality::set(bool inhibited, bool retry, Completion completion) {
  VERIFY(executor_.isCurrent());
  // A pending or admitted editor operation makes even the same flag a change, so set() replaces
  // that operation with a plain state under a new serial.
  bool change = inhibited != desired_ || (retry && failed_) || admission_.has_value() ||
                admittedOperation_.has_value();
  if (change) {
    admission_.reset();
    admittedOperation_.reset();
    desired_ = inhibited;
    ++serial_;
    acknowledged_ = false;
    failed_ = false;
    answerWaiters(false);
  }
  // With no page there is nothing to wait for: attach() will put the state in the next document's
  // script.
  if (web_.expired() || acknowledged_) {
    if (completion) completion(true);
    return;
  }
  if (failed_ && !retry) {
    if (completion) completion(false);
    return;
  }
  if (completion) waiters_.push_back(std::move(completion));
  // Does nothing while an older exchange runs. If serial 4 is in flight and this call made it 5,
  // finish() for 4 sees the difference and sends 5.
  pump();
}

void WKDocumentModality::acquireEditor(nlohmann::json request, Completion completion) {
  VERIFY(executor_.isCurrent());
  // Refused before any state changes, so a document already inhibited or in mid-exchange keeps its
  // serial and its waiters.
  if (web_.expired() || !ready_ || desired_ || inFlight_) {
    if (completion) completion(false);
    return;
  }
  answerWaiters(false);
  ++serial_;
  desired_ = true;
  acknowledged_ = false;
  failed_ = false;
  admission_ = std::move(request);
  if (completion) waiters_.push_back(std::move(completion));
  pump();
}

void WKDocumentModality::pump() {
  auto web = web_.lock();
  if (acknowledged_ || failed_ || inFlight_ || !web) return;
  inFlight_ = serial_;
  std::int64_t sent = serial_;
  std::string doc = documentID_;
  std::weak_ptr<WebView> weakWeb = web;
  cancelDeadline();
  WeakPtr<WKDocumentModality> weakSelf = weakFactory_.weakPtr();
  // Posted before invoke(), so an answer arriving during that call would find the deadline to
  // cancel. The weak pointer covers this object being destroyed first.
  deadline_ = executor_.postAfter(ClockKind::uptime, timeout_, [weakSelf, sent, doc, weakWeb] {
    WKDocumentModality* self = weakSelf.get();
    if (!self) return;
    // This deadline has fired, so finish() must not cancel its handle.
    self->deadline_ = 0;
    self->finish(false, sent, doc, weakWeb);
  });
  // Before the page has loaded the exchange waits for documentReady (which
  // drops it and pumps again) or for its deadline.
  if (ready_) invoke(sent, doc, web);
}

void WKDocumentModality::invoke(std::int64_t sent, const std::string& doc,
                                const std::shared_ptr<WebView>& web) {
  PageFunctionCall call;
  call.arguments = {{"value", {{"documentID", doc}, {"serial", sent}, {"inhibited", desired_}}}};
  // An acquisition sends the editor's request along with the state. A page without the function
  // yields false, which finish() treats as a refusal.
  if (admission_) {
    call.arguments["request"] = *admission_;
    call.body =
        "return typeof window.norvaleAcquireSummary==='function' && "
        "window.norvaleAcquireSummary(request,value)";
  } else {
    call.body = "return window.norvaleDocumentModality(value)";
  }
  WeakPtr<WKDocumentModality> weakSelf = weakFactory_.weakPtr();
  std::weak_ptr<WebView> weakWeb = web;
  web->callPageFunction(std::move(call), [weakSelf, sent, doc, weakWeb](PageCallResult result) {
    WKDocumentModality* self = weakSelf.get();
    if (!self || weakWeb.expired()) return;
    self->finish(result.isTrue(), sent, doc, weakWeb);
  });
}

void WKDocumentModality::finish(bool ok, std::int64_t sent, const std::string& doc,
                                const std::weak_ptr<WebView>& web) {
  auto attached = web_.lock();
  // The view, document and serial must all still match. Once a deadline has ended serial 7,
  // inFlight_ is empty and a late answer for 7 is dropped.
  if (!attached || attached != web.lock() || doc != documentID_ || inFlight_ != sent) return;
  cancelDeadline();
  inFlight_.reset();
  if (serial_ != sent) {
    pump();
    return;
  }
  auto pending = std::move(admission_);
  // A moved-from optional still holds a value, so without the reset the next invoke() would take
  // it for a new acquisition.
  admission_.reset();
  std::optional<std::string> operation;
  if (pending) {
    auto found = pending->find("operation");
    if (pending->is_object() && found != pending->end() && found->is_string())
      operation = found->get<std::string>();
  }
  if (pending && !ok) {
    // A refused acquisition leaves the document live again: the release is
    // sent as a new serial.
    failed_ = false;
    desired_ = false;
    ++serial_;
    acknowledged_ = false;
    // Comes before pump(): if a waiter calls set() and that already sends, pump() finds the
    // exchange in flight and returns.
    answerWaiters(false);
    pump();
    return;
  }
  if (pending) admittedOperation_ = operation;
  acknowledged_ = ok;
  // A plain failure stays until a retry, a changed state or a newly ready document clears it, as
  // pump() sends nothing while it is set.
  failed_ = !pending && !ok;
  if (failed_ && onFailure) {
    // Called through a copy, so a callback that replaces onFailure does not destroy the function
    // being run.
    auto callback = onFailure;
    callback();
  }
  answerWaiters(ok);
}

}  // namespace norvale
