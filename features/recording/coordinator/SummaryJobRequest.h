#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class CancellationToken;
class SummaryJobRequestHost;

// The request of a summary job from the panel: it reads the meeting's
// transcript, raw notes and note revisions and the user's profile revision,
// each read between two fences, and asks for a job of those revisions with
// the chosen template and model. A request that got no answer (the job may
// exist) is sent again under the same key as long as its body is the same,
// so that the service replays its job instead of making a second one; a
// request the service answered, even with a refusal, is settled.
//
// - Main thread only. Throws invalidState for a revision that is not a
//   whole number or a reply without a canonical job id, and whatever the
//   fence and the requests throw.
class SummaryJobRequest {
 public:
  struct Environment {
    std::string meetingID;
  };

  SummaryJobRequest(Environment environment, SummaryJobRequestHost& host);
  SummaryJobRequest(const SummaryJobRequest&) = delete;
  SummaryJobRequest& operator=(const SummaryJobRequest&) = delete;

  // The new job's id.
  Task<std::string> run(std::int64_t e, CancellationToken cancellation);

 private:
  struct Unanswered {
    std::string path;
    nlohmann::json body;
    std::string key;
  };

  const Environment environment_;
  SummaryJobRequestHost& host_;
  std::optional<Unanswered> unanswered_;
};

}  // namespace norvale
