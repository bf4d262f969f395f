#include "features/settings/rules/LaunchAtLoginCoordinator.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace norvale {

LaunchAtLoginCoordinator::LaunchAtLoginCoordinator(Executor& executor,
                                                   std::function<LoginItemState()> read,
                                                   Change change,
                                                   std::function<void()> openSettings,
                                                   std::function<bool()> canRegister,
                                                   std::function<bool()> canAct)
    : read_(std::move(read)),
      change_(std::move(change)),
      openSettings_(std::move(openSettings)),
      canRegister_(std::move(canRegister)),
      canAct_(std::move(canAct)),
      snapshot_(std::make_unique<nlohmann::json>(empty())),
      scope_(executor) {}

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
  if (!canAct_()) {
    close();
    return false;
  }
  return true;
}

void LaunchAtLoginCoordinator::notify() {
  if (notifying_) return;
  notifying_ = true;
  if (onChange) {
    std::function<void()> callback = onChange;
    callback();
  }
  notifying_ = false;
}

void LaunchAtLoginCoordinator::publish(LoginItemState state, const std::string& message) {
  const bool canRegister = canRegister_();
  std::string shown = message;
  if (shown.empty()) {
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
  publish(read_());
}

void LaunchAtLoginCoordinator::showSystemSettings() {
  if (!enter()) return;
  if (read_() != LoginItemState::unavailable) openSettings_();
}

void LaunchAtLoginCoordinator::set(bool enabled) {
  if (!enter()) return;
  const LoginItemState state = read_();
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
    if (!canRegister_()) {
      publish(state, noDurableSettingsMessage);
      return;
    }
    if (state == LoginItemState::enabled || state == LoginItemState::requiresApproval) {
      publish(state);
      return;
    }
  }
  busy_ = true;
  const std::uint64_t ticket = ++generation_;
  (*snapshot_)["loading"] = true;
  (*snapshot_)["message"] = "";
  notify();
  if (closed_ || generation_ != ticket) return;
  if (!canAct_()) {
    close();
    return;
  }
  task_ = scope_.spawn(changing(enabled, ticket));
}

Task<void> LaunchAtLoginCoordinator::changing(bool enabled, std::uint64_t ticket) {
  const CancellationToken cancellation = co_await currentCancellation();
  auto dropped = [&] { return closed_ || generation_ != ticket || cancellation.isCancelled(); };
  if (dropped()) co_return;
  if (!canAct_()) {
    close();
    co_return;
  }
  if (enabled && !canRegister_()) {
    task_ = TaskHandle();
    busy_ = false;
    publish(read_(), noDurableSettingsMessage);
    co_return;
  }
  bool failed = false;
  try {
    co_await change_(enabled);
  } catch (...) {
    // The outcome is whatever the desktop shows afterwards; the failure only
    // picks the sentence.
    failed = true;
  }
  if (dropped()) co_return;
  if (!canAct_()) {
    close();
    co_return;
  }
  task_ = TaskHandle();
  busy_ = false;
  publish(read_(), failed ? notConfirmedMessage : "");
}

void LaunchAtLoginCoordinator::close() {
  if (closed_) return;
  closed_ = true;
  generation_ += 1;
  TaskHandle running = std::exchange(task_, TaskHandle());
  running.cancel();
  busy_ = false;
  *snapshot_ = empty();
  notify();
}

}  // namespace norvale
