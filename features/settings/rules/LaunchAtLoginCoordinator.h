#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/settings/rules/LaunchAtLoginHost.h"
#include "features/settings/rules/LoginItemState.h"

namespace norvale {

class Executor;

// The settings screen's launch-at-login switch: reads the login item's state,
// registers or unregisters it, opens the desktop's place for such entries,
// and publishes {"loaded", "loading", "status", "message", "canRegister"}.
// Registering is offered only where the host's `canRegister` allows it (a packaged
// installation on durable connection settings).
//
// The desktop calls come through its host; a change runs as one task on the main
// thread, and its result is dropped once the coordinator closed. Every entry
// point does nothing while a change runs or while `onChange` is being called
// (a refresh from inside `onChange` is ignored). `canAct` turning false
// closes the coordinator for good.
class LaunchAtLoginCoordinator {
 public:
  static constexpr char cannotMessage[] = "このアプリではログイン時起動を設定できません。";
  static constexpr char approvalMessage[] = "システムの設定で許可が必要です。";
  static constexpr char noDurableSettingsMessage[] =
      "通常起動の接続設定がないため、起動登録はできません。";
  static constexpr char notConfirmedMessage[] =
      "変更を確認できませんでした。システムの設定を確認してください。";

  LaunchAtLoginCoordinator(Executor& executor, std::unique_ptr<LaunchAtLoginHost> host);
  ~LaunchAtLoginCoordinator();
  LaunchAtLoginCoordinator(const LaunchAtLoginCoordinator&) = delete;
  LaunchAtLoginCoordinator& operator=(const LaunchAtLoginCoordinator&) = delete;

  // Before the first read and after `close`. A fresh object each time.
  static nlohmann::json empty();

  void refresh();
  void set(bool enabled);
  void showSystemSettings();
  // Once: drops a running change; `onChange` hears the empty section.
  void close();

  const nlohmann::json& snapshot() const { return *snapshot_; }
  bool closed() const { return closed_; }

  std::function<void()> onChange;

 private:
  // False when the entry point must return at once (closing when `canAct`
  // turned false).
  bool enter();
  void publish(LoginItemState state, const std::string& message = {});
  void notify();
  Task<void> changing(bool enabled, std::uint64_t ticket);

  std::unique_ptr<LaunchAtLoginHost> host_;
  std::unique_ptr<nlohmann::json> snapshot_;
  bool closed_ = false;
  bool busy_ = false;
  bool notifying_ = false;
  std::uint64_t generation_ = 0;
  TaskHandle task_;
  // Last: destroying it cancels the running change before anything above goes.
  TaskScope scope_;
};

}  // namespace norvale
