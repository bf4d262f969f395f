#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"

namespace norvale {

class SummaryJobObservationHost;

// Follows one summary job of the meeting until it offers a candidate, is
// in the note, or ended without one: the job is read about every second,
// at most 120 times, and then left to the user's refresh. A candidate is
// shown in the panel and, when the end of a recording waits for that job,
// handed on to be written into the note. A restored observation follows
// the meeting's latest job instead, moving on to a newer one.
//
// Each start advances the observation's revision, as does whatever else
// takes the summary side over (overtake), so that a read begun before (of
// the latest job, say) knows it was overtaken.
//
// Main thread only; its task runs in the scope it is given.
class SummaryJobObservation {
 public:
  struct Environment {
    std::string meetingID;
  };

  SummaryJobObservation(Environment environment, SummaryJobObservationHost& host, TaskScope& scope);
  SummaryJobObservation(const SummaryJobObservation&) = delete;
  SummaryJobObservation& operator=(const SummaryJobObservation&) = delete;

  // Starts following `job` (a UUID) for epoch `e`, from the job object
  // `initial` when given; keeps a running observation of the same job.
  void observe(const std::string& job, std::int64_t e, bool restored,
               std::optional<nlohmann::json> initial);
  // Ends the observation, if any.
  void stop();
  const std::optional<std::string>& observedJob() const { return job_; }

  // Advances the revision and answers the new one.
  std::int64_t overtake() { return ++revision_; }
  std::int64_t revision() const { return revision_; }

 private:
  Task<void> follow(std::string job, std::int64_t e, bool restored,
                    std::optional<nlohmann::json> initial, crypto::UUID token);

  const std::string meetingID_;
  SummaryJobObservationHost& host_;
  TaskScope& scope_;
  std::optional<std::string> job_;
  std::optional<crypto::UUID> token_;
  std::optional<TaskHandle> task_;
  std::int64_t revision_ = 0;
};

}  // namespace norvale
