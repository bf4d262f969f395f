#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The summary job and candidate replies as the job observation reads them.
// Every reader throws AudioCaptureFailure(invalidState) for a reply out of
// form or naming another job, candidate or meeting. Pure; any thread.
class SummaryJobReply {
 public:
  SummaryJobReply() = delete;

  enum class Step {
    // "QUEUED", "RUNNING", "RETRY_WAIT": wait and poll again.
    poll,
    // "CANDIDATE": fetch `candidateID`.
    candidate,
    // "APPLIED": the service wrote the summary into the note.
    applied,
    // "FAILED", "CANCELED", "INVALIDATED", "EXPIRED": ended without one.
    failed,
  };
  struct Reading {
    Step step = Step::poll;
    std::string candidateID;  // for `candidate`
  };
  // Reads a job object's "state" (and "candidate_id" when a candidate is
  // offered; any UUID spelling).
  static Reading read(const nlohmann::json& job);
  // True for the job states that end an observation without polling.
  static bool finished(const nlohmann::json& job);

  // The job of the latest-job reply ({"job": object or null}); nothing when
  // the meeting has none. A job must carry "meeting_id" = `meetingID` and a
  // UUID "id".
  static std::optional<nlohmann::json> latest(const nlohmann::json& reply,
                                              std::string_view meetingID);

  // A candidate reply checked against what was asked for, with its plain
  // text (inline texts of a block joined, blocks joined by a line feed, cut
  // to 100000 characters).
  struct Candidate {
    std::int64_t expectedRevision = 0;
    std::int64_t currentRevision = 0;
    std::string text;

    // {"id", "text", "canApply"}: the panel's candidate record.
    nlohmann::json record(std::string_view candidateID) const;
  };
  static Candidate candidate(const nlohmann::json& reply, std::string_view candidateID,
                             std::string_view jobID, std::string_view meetingID);
};

}  // namespace norvale
