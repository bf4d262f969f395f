/*
 * Runs the prepare, save and cancel steps of the diagnostics section and keeps the JSON value that
 * snapshot() returns. The callbacks may re-enter this object, so prepare() and save() note
 * `generation_` first and drop their result if it has moved or the section has closed. They also
 * ask `canAct_` again after the slow step, before publishing anything.
 */
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "features/settings/rules/LocalDiagnosticExportFailure.h"

namespace norvale {

namespace {

constexpr char kPrepared[] = "内容を確認して、ダウンロードに保存できます。";
constexpr char kSaved[] = "ダウンロードの Quorel Diagnostics に保存しました。";
constexpr char kNotSaved[] = "診断レポートを保存できませんでした。";

}  // namespace

LocalDiagnosticsCoordinator::LocalDiagnosticsCoordinator(std::function<bool()> canAct, Build build,
                                                         Export exportReport)
    : canAct_(std::move(canAct)),
      build_(std::move(build)),
      export_(std::move(exportReport)),
      value_(std::make_unique<nlohmann::json>(empty())) {}

LocalDiagnosticsCoordinator::~LocalDiagnosticsCoordinator() = default;

nlohmann::json LocalDiagnosticsCoordinator::empty() {
  return {{"phase", "EMPTY"}, {"report", nullptr}, {"message", ""}};
}

void LocalDiagnosticsCoordinator::notify() {
  if (!onChange) return;
  // The callback may call close(), which clears `onChange`; running a copy keeps the function
  // alive until it returns.
  std::function<void()> callback = onChange;
  callback();
}

void LocalDiagnosticsCoordinator::publish(const char* phase, const char* message) {
  *value_ = {{"phase", phase},
             {"report", report_ ? report_->projection() : nlohmann::json(nullptr)},
             {"message", message}};
}

nlohmann::json LocalDiagnosticsCoordinator::snapshot() {
  if (closed_) return empty();
  if (!canAct_()) {
    close();
    return empty();
  }
  return *value_;
}

void LocalDiagnosticsCoordinator::prepare() {
  if (closed_) return;
  const std::uint64_t noted = generation_;
  if (!canAct_()) {
    close();
    return;
  }
  LocalDiagnosticReport report = build_();
  // A cancel, a close or a nested prepare during the build wins, and this report is dropped.
  if (closed_ || generation_ != noted) return;
  if (!canAct_()) {
    close();
    return;
  }
  generation_ += 1;
  report_ = std::move(report);
  attempted_ = false;
  publish("READY", kPrepared);
  notify();
}

void LocalDiagnosticsCoordinator::save() {
  if (closed_) return;
  const std::uint64_t noted = generation_;
  if (!canAct_()) {
    close();
    return;
  }
  if (generation_ != noted || attempted_ || !report_) return;
  // Set before the export, so a nested save cannot write a second file. It stays set after a
  // failure too: another try needs a new prepare().
  attempted_ = true;
  if (!canAct_()) {
    close();
    return;
  }
  bool saved = true;
  std::string message = kNotSaved;
  try {
    export_(*report_);
  } catch (const LocalDiagnosticExportFailure& failure) {
    // The folder or step that failed, when the user can act on it.
    saved = false;
    if (!failure.reason().empty()) message += failure.reason();
  } catch (...) {
    saved = false;
  }
  if (closed_ || generation_ != noted) return;
  if (!canAct_()) {
    close();
    return;
  }
  publish(saved ? "SAVED" : "ERROR", saved ? kSaved : message.c_str());
  notify();
}

void LocalDiagnosticsCoordinator::cancel() {
  if (closed_) return;
  if (!canAct_()) {
    close();
    return;
  }
  generation_ += 1;
  report_.reset();
  attempted_ = false;
  *value_ = empty();
  notify();
}

void LocalDiagnosticsCoordinator::close() {
  if (closed_) return;
  closed_ = true;
  // Moving the generation on makes a prepare or save still on the stack discard its outcome.
  generation_ += 1;
  report_.reset();
  *value_ = empty();
  attempted_ = false;
  onChange = nullptr;
}

}  // namespace norvale
