#pragma once

// What the tests of the editor's hand-offs share: a session put straight
// into the state the hand-offs read (bound, loaded, ready, applied, on a
// fake web view) without running the page's start-up, and the outcome of a
// hand-off task started on the harness's manual executor. Test-only;
// header-only.

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/async/TaskScope.h"
#include "base/bridge/Binding.h"
#include "base/check/ExceptionAs.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// A new session of `note` in a new web view, writable, with the page's
// history reported at the draft's revision.
inline FakeWebView& openHandoffSessionForTesting(EditorHostHarnessForTesting& harness,
                                                 nlohmann::json note) {
  EditorHostState& state = harness.state();
  state.web = harness.factory.makeWebView(WebViewConfiguration{EditorHost::kWorld, {}});
  ++state.webIdentity;
  state.binding = Binding();
  state.loaded = true;
  state.ready = true;
  state.applied = true;
  state.readOnly = false;
  state.stopped = false;
  state.initializationStage = InitializationStage::applied;
  state.note = std::move(note);
  state.historyState.accept(state.draftState.latestRevision(), false, false, std::nullopt, 0);
  return *harness.view();
}

template <class T>
struct HandoffOutcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  TaskHandle handle;

  // The failure the hand-off ended with, as `E`; none for another end.
  template <class E>
  std::optional<E> failure() const {
    if (const E* held = exceptionAs<E>(error)) return *held;
    return std::nullopt;
  }
};

// Starts `task` in `scope` and runs the executor until it is idle.
template <class T>
std::shared_ptr<HandoffOutcome<T>> startHandoffForTesting(EditorHostHarnessForTesting& harness,
                                                          TaskScope& scope, Task<T> task) {
  auto outcome = std::make_shared<HandoffOutcome<T>>();
  auto wrapper = [](Task<T> inner, std::shared_ptr<HandoffOutcome<T>> out) -> Task<void> {
    try {
      out->value.emplace(co_await std::move(inner));
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  };
  outcome->handle = scope.spawn(wrapper(std::move(task), outcome));
  harness.executor.runUntilIdle();
  return outcome;
}

}  // namespace norvale
