#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

// How native code calls into a page: `call` comes from the page's table of
// functions (PageFunction). Every failed call is written to the log with the
// function's name, whatever the caller then makes of it, so a page function
// that went missing shows even where the caller only ignores the answer.
//
// Main thread only; the views are the callers' (held weakly while awaited).

// Runs `call` in `view` and resumes the awaiting task with the page's result
// (which may be a failure). When the view is already gone or goes first, when
// the page does not answer within `limit` on the uptime clock, or when the
// awaiting task is cancelled, the result is PageCallResult::unanswered. Never
// throws. Nothing here looks at whether the asker is still the same: the
// caller re-checks its own state after the await.
Task<PageCallResult> callPage(std::weak_ptr<WebView> view, PageFunctionCall call,
                              Nanoseconds limit);

// The same for a host whose flows answer through callbacks: runs `call` in
// `view` and hands `answer` (when set) the result with the owner, or with
// null once the owner is gone; no answer comes when the view goes first.
void callPage(WebView& view, PageFunctionCall call,
              std::function<void(const PageCallResult&)> answer);

template <class Owner>
void callPage(WebView& view, PageFunctionCall call, WeakPtr<Owner> owner,
              std::function<void(Owner*, const PageCallResult&)> answer) {
  if (!answer) return callPage(view, std::move(call), nullptr);
  callPage(view, std::move(call),
           [owner = std::move(owner), answer = std::move(answer)](const PageCallResult& result) {
             answer(owner.get(), result);
           });
}

}  // namespace norvale
