#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "features/settings/rules/LocalDiagnosticReport.h"

namespace norvale {

// The settings screen's diagnostics section: prepares a report for the user
// to look at (READY), saves it once (SAVED or ERROR), or drops it (EMPTY).
// Its snapshot is {"phase", "report", "message"}.
//
// Synchronous on the main thread: `build` gathers the report's inputs,
// `export` writes the file (throwing on any failure, whose reason is not
// shown). Every entry point does nothing once closed; `canAct` turning false
// closes the coordinator for good. `onChange` may call back into it.
class LocalDiagnosticsCoordinator {
 public:
  using Build = std::function<LocalDiagnosticReport()>;
  using Export = std::function<void(const LocalDiagnosticReport&)>;

  LocalDiagnosticsCoordinator(std::function<bool()> canAct, Build build, Export exportReport);
  ~LocalDiagnosticsCoordinator();
  LocalDiagnosticsCoordinator(const LocalDiagnosticsCoordinator&) = delete;
  LocalDiagnosticsCoordinator& operator=(const LocalDiagnosticsCoordinator&) = delete;

  // {"phase": "EMPTY", "report": null, "message": ""}. A fresh object each time.
  static nlohmann::json empty();

  // The section; a read that finds `canAct` false closes the coordinator.
  nlohmann::json snapshot();
  void prepare();
  void save();
  void cancel();
  // Once; `onChange` is dropped unheard.
  void close();

  bool closed() const { return closed_; }

  std::function<void()> onChange;

 private:
  void publish(const char* phase, const char* message);
  void notify();

  std::function<bool()> canAct_;
  Build build_;
  Export export_;
  std::unique_ptr<nlohmann::json> value_;
  std::optional<LocalDiagnosticReport> report_;
  bool closed_ = false;
  std::uint64_t generation_ = 0;
  bool attempted_ = false;
};

}  // namespace norvale
