/*
 * Reads the summary_dispatch part of a service reply into one of three outcomes: absent, invalid
 * or a value. Every state fixes which of job_id and error_code must be null, and a combination
 * that breaks this makes the whole part invalid.
 */
#include "features/summaries/rules/CaptureSummaryDispatch.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"

namespace norvale {

CaptureSummaryDispatch::Projection CaptureSummaryDispatch::parse(const nlohmann::json& reply) {
  const Projection invalid{Outcome::invalid, std::nullopt};
  const nlohmann::json* dispatch = member(reply, "summary_dispatch");
  // A missing key is an outcome of its own, not an error.
  if (!dispatch) return {Outcome::absent, std::nullopt};
  // Must come before the at() calls, which throw on a missing key.
  if (!keys(*dispatch, {"state", "job_id", "error_code"})) return invalid;
  const nlohmann::json& state = dispatch->at("state");
  const nlohmann::json& job = dispatch->at("job_id");
  const nlohmann::json& code = dispatch->at("error_code");
  if (!state.is_string()) return invalid;
  if (state == "PENDING" || state == "SKIPPED") {
    if (!job.is_null() || !code.is_null()) return invalid;
    return {Outcome::value, state == "PENDING" ? pending() : skipped()};
  }
  if (state == "JOB_CREATED") {
    if (!job.is_string() || !crypto::UUID::isCanonical(job.get_ref<const std::string&>()) ||
        !code.is_null())
      return invalid;
    // The job is named twice in the reply, and both ids must be equal.
    const nlohmann::json* replyJob = member(reply, "summary_job_id");
    if (!replyJob || *replyJob != job) return invalid;
    return {Outcome::value, jobCreated(job.get<std::string>())};
  }
  if (state == "FAILED") {
    if (!job.is_null() || !code.is_string() || !safeCode(code.get_ref<const std::string&>()))
      return invalid;
    return {Outcome::value, failed(code.get<std::string>())};
  }
  // A state string not handled above is refused, not passed on.
  return invalid;
}

bool CaptureSummaryDispatch::safeCode(std::string_view code) {
  // The code must start with a capital: "E_1" passes, "1E" and "_E" do not.
  if (code.empty() || code.size() > 96 || code.front() < 'A' || code.front() > 'Z') return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace norvale
