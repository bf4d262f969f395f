#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

struct CaptureSummaryDispatchProjection;

// What the service did about the summary when a recording ended: created a
// job (its id), failed (a code that may be shown), is still deciding, or
// skipped it. Read from the "summary_dispatch" of an END reply or of a
// capture-session re-read. A plain value; any thread.
class CaptureSummaryDispatch {
 public:
  enum class State { jobCreated, failed, pending, skipped };
  enum class Outcome { value, absent, invalid };
  using Projection = CaptureSummaryDispatchProjection;

  static CaptureSummaryDispatch jobCreated(std::string jobID) {
    return {State::jobCreated, std::move(jobID)};
  }
  static CaptureSummaryDispatch failed(std::string code) {
    return {State::failed, std::move(code)};
  }
  static CaptureSummaryDispatch pending() { return {State::pending, {}}; }
  static CaptureSummaryDispatch skipped() { return {State::skipped, {}}; }

  // Never throws.
  static Projection parse(const nlohmann::json& reply);
  // 1 to 96 bytes of upper-case ASCII letters, digits and "_", starting with
  // a letter.
  static bool safeCode(std::string_view code);

  State state() const { return state_; }
  // The job id of jobCreated, the error code of failed; empty otherwise.
  const std::string& detail() const { return detail_; }

  bool operator==(const CaptureSummaryDispatch&) const = default;

 private:
  CaptureSummaryDispatch(State state, std::string detail)
      : state_(state), detail_(std::move(detail)) {}

  State state_;
  std::string detail_;
};

// The result of reading a reply: a dispatch, none in the reply, or a
// malformed one (which callers treat apart from none).
struct CaptureSummaryDispatchProjection {
  CaptureSummaryDispatch::Outcome outcome = CaptureSummaryDispatch::Outcome::absent;
  std::optional<CaptureSummaryDispatch> dispatch;  // set exactly for `value`
};

}  // namespace norvale
