/*
 * Drives the login item switch through the host and keeps a JSON snapshot that is replaced before
 * `onChange` is called. The entry points pass `enter` first; `set` settles what it can from the
 * current state and otherwise spawns `changing`, which asks the host and publishes the state read
 * afterwards. `busy_` keeps a second request out while that task runs, and `generation_` with
 * `closed_` lets the task notice that its result is no longer wanted.
 */
#include "features/settings/rules/LaunchAtLoginCoordinator.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace norvale {

LaunchAtLoginCoordinator::LaunchAtLoginCoordinator(Executor& executor,
                                                   std::unique_ptr<LaunchAtLoginHost> host)
    : host_(std::move(host)),
      snapshot_(std::make_unique<nlohmann::json>(empty())),
      scope_(executor) {}

// Defined here because the header only forward-declares the JSON type that `snapshot_` must
// delete.
LaunchAtLoginCoordinator::~LaunchAtLoginCoordinator() = default;

nlohmann::json LaunchAtLoginCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"status", "UNAVAILABLE"},
          {"message", ""},
          {"canRegister", false}};
}

bool LaunchAtLoginCoordinator::enter() {
  if (closed_ || busy_ || notifying_) return false;
  if (!host_->canAct()) {
    close();
    return false;
  }
  return true;
}

void LaunchAtLoginCoordinator::notify() {
  if (notifying_) return;
  notifying_ = true;
  if (onChange) {
    // A copy, so a callback that reassigns `onChange` does not destroy the function being run.
    std::function<void()> callback = onChange;
    callback();
  }
  notifying_ = false;
}

void LaunchAtLoginCoordinator::publish(LoginItemState state, const std::string& message) {
  const bool canRegister = host_->canRegister();
  std::string shown = message;
  if (shown.empty()) {
    // An explicit message wins over these defaults. notFound is a refusal only where registering
    // is barred; with `canRegister` true it shows no message.
    if (state == LoginItemState::unavailable || (state == LoginItemState::notFound && !canRegister))
      shown = cannotMessage;
    else if (state == LoginItemState::requiresApproval)
      shown = approvalMessage;
  }
  *snapshot_ = {{"loaded", true},
                {"loading", false},
                {"status", loginItemStateText(state)},
                {"message", shown},
                {"canRegister", canRegister}};
  notify();
}

void LaunchAtLoginCoordinator::refresh() {
  if (!enter()) return;
  publish(host_->read());
}

void LaunchAtLoginCoordinator::showSystemSettings() {
  if (!enter()) return;
  if (host_->read() != LoginItemState::unavailable) host_->openSettings();
}

void LaunchAtLoginCoordinator::set(bool enabled) {
  if (!enter()) return;
  const LoginItemState state = host_->read();
  if (state == LoginItemState::unavailable) {
    publish(state, cannotMessage);
    return;
  }
  if (!enabled) {
    if (state == LoginItemState::notRegistered) {
      publish(state);
      return;
    }
    if (state == LoginItemState::notFound) {
      publish(state, cannotMessage);
      return;
    }
  } else {
    // Tested before the state, so switching on where registering is barred explains that even if
    // the entry is already enabled.
    if (!host_->canRegister()) {
      publish(state, noDurableSettingsMessage);
      return;
    }
    if (state == LoginItemState::enabled || state == LoginItemState::requiresApproval) {
      publish(state);
      return;
    }
  }
  busy_ = true;
  // Only `close` also moves this number, so a mismatch later means the coordinator was closed
  // meanwhile.
  const std::uint64_t ticket = ++generation_;
  (*snapshot_)["loading"] = true;
  (*snapshot_)["message"] = "";
  notify();
  // `onChange` has just run and may have closed the coordinator; spawning now would start a change
  // nobody waits for.
  if (closed_ || generation_ != ticket) return;
  if (!host_->canAct()) {
    close();
    return;
  }
  task_ = scope_.spawn(changing(enabled, ticket));
}

Task<void> LaunchAtLoginCoordinator::changing(bool enabled, std::uint64_t ticket) {
  const CancellationToken cancellation = co_await currentCancellation();
  // Asked again after each wait, since closing or cancelling can happen while the task is
  // suspended.
  auto dropped = [&] { return closed_ || generation_ != ticket || cancellation.isCancelled(); };
  if (dropped()) co_return;
  if (!host_->canAct()) {
    close();
    co_return;
  }
  // Registering may have become barred between `set` and the task's first run.
  if (enabled && !host_->canRegister()) {
    task_ = TaskHandle();
    busy_ = false;
    publish(host_->read(), noDurableSettingsMessage);
    co_return;
  }
  bool failed = false;
  try {
    co_await host_->change(enabled);
  } catch (...) {
    // The outcome is whatever the desktop shows afterwards; the failure only
    // picks the sentence.
    failed = true;
  }
  if (dropped()) co_return;
  if (!host_->canAct()) {
    close();
    co_return;
  }
  task_ = TaskHandle();
  busy_ = false;
  // On success the empty text lets `publish` pick the default, so a registration ending in
  // requiresApproval shows the approval sentence.
  publish(host_->read(), failed ? notConfirmedMessage : "");
}

void LaunchAtLoginCoordinator::close() {
  if (closed_) return;
  // Set before cancelling, so a task that resumes during the cancel already sees itself dropped
  // and publishes nothing.
  closed_ = true;
  generation_ += 1;
  TaskHandle running = std::exchange(task_, TaskHandle());
  running.cancel();
  busy_ = false;
  *snapshot_ = empty();
  notify();
}

}  // namespace norvale
