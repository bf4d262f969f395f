#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class MeetingStore;
class ServiceDouble;
class SessionAccounts;

// The double's summary jobs and their candidates. A job walks through the
// states of its script, one state per read of the job ("QUEUED", "RUNNING",
// "CANDIDATE" by default; the last state stays); on reaching "CANDIDATE" it
// makes a candidate for the ENHANCED note's revision of that moment. An
// apply writes the candidate's text into the ENHANCED note (revision + 1)
// and moves the job to "APPLIED". Thread-safe: handlers use it on the
// serving thread, tests on their own.
class SummaryStore {
 public:
  SummaryStore();
  ~SummaryStore();
  SummaryStore(const SummaryStore&) = delete;
  SummaryStore& operator=(const SummaryStore&) = delete;

  // A new job of the meeting at the first state of the script; its id.
  std::string createJob(const std::string& meetingID);
  // The states of the jobs made from now on. A failed state ("FAILED",
  // "CANCELED", "INVALIDATED", "EXPIRED") carries `errorCode` (null when
  // empty).
  void setJobScript(std::vector<std::string> states, std::string errorCode = {});
  // While held, a job that has reached "RUNNING" stays there however often
  // it is read, so a test can act while the summary is still being written;
  // after the release the next read moves it on.
  void holdRunningJobs(bool held);
  // The candidate's text.
  void setCandidateText(std::string text);
  // Whether the catalogue read accepts "saved_capability" (else 400).
  void setSavedCapability(bool known);

  std::optional<nlohmann::json> job(const std::string& jobID) const;
  // The meeting's newest job as stored (reading it moves nothing on).
  std::optional<nlohmann::json> latestJob(const std::string& meetingID) const;
  // The model the preferences name (the catalogue's default until chosen).
  void setPreferredModel(std::string modelID);
  // Adds an available model to the catalogue (first of its revision).
  void offerModel(std::string modelID, std::string label);
  // The user's summary preferences {"model_id", "version", "profile_revision"};
  // replies add the "workspace_id" asked about.
  nlohmann::json preferences() const;
  // How many applies changed the note (a replay by Idempotency-Key does not).
  int appliedWrites() const;
  // How many templates were created or copied (a replay does not count).
  int templateCreations() const;
  // A template as stored, or nothing.
  std::optional<nlohmann::json> summaryTemplate(const std::string& id) const;
  // The first template stored under that name, or nothing.
  std::optional<nlohmann::json> summaryTemplateNamed(const std::string& name) const;
  // Deletes a template as another client would.
  void removeSummaryTemplate(const std::string& id);
  // Renames a template as another client's save would (its version + 1).
  void renameSummaryTemplate(const std::string& id, const std::string& name);

 private:
  friend std::shared_ptr<SummaryStore> installSummaryRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>,
                                                            std::shared_ptr<MeetingStore>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs the summary endpoints, each answering only a request that carries
// a live bearer of `accounts` for a meeting the user may read:
//   GET  /v1/ai/standard-summary-template       -> {"id","revision","name","structure"}
//   GET  /v1/ai/summary-models[?workspace_id]   -> {"models","default_model_id"}, each model
//        {"id","label","provider","available","unavailable_reason","catalog_revision"}
//   GET  /v1/users/me/summary-preferences?workspace_id -> P with "workspace_id"
//   PATCH /v1/users/me/summary-preferences?workspace_id {"expected_version","model_id"} -> P
//   POST /v1/meetings/{id}/summary-jobs  (seven keys) -> J (with the request under "request")
//   GET  /v1/summary-jobs/{job}                 -> J
//   GET  /v1/meetings/{id}/summary-jobs/latest  -> {"job": J | null}
//   GET  /v1/templates-recipes?workspace_id&kind=TEMPLATE&tab&limit&query
//        [&category][&cursor][&saved_capability=1] -> {"items","next_cursor"}
//   GET  /v1/templates-recipes/{id}?workspace_id -> the template object
//   POST /v1/templates-recipes {"workspace_id","base_version":0,"contents"} -> 201 T
//   PUT  /v1/templates-recipes/{id} {"workspace_id","base_version","contents"} -> T
//        (403 not the user's, 409 VERSION_CONFLICT, 422 0 or > 30 sections or > 20000 compiled)
//   POST /v1/templates-recipes/{id}/copies {"workspace_id","source_revision","name"} -> 201 T
//   DELETE /v1/templates-recipes/{id} {"expected_version"} -> {"id","version","state":"DELETED"}
//   PUT  /v1/templates-recipes/{id}/saved {"workspace_id","saved","expected_version"}
//        -> {"item_id","saved","version"} (409 VERSION_CONFLICT)
//   GET  /v1/summary-candidates/{cid}           -> C
//   POST /v1/summary-jobs/{job}/apply  {"candidate_id","expected_note_revision"}
//        -> {"job_id","candidate_id","note_revision"}
// J: {"id","meeting_id","state","candidate_id","error_code"}; C: {"id",
// "job_id","meeting_id","state","expected_note_revision",
// "current_note_revision","blocks"}. An apply for a job that is not
// offering that candidate, or against another note revision, is refused
// with 409 NOTE_REVISION_CONFLICT.
std::shared_ptr<SummaryStore> installSummaryRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings);

}  // namespace norvale::servicedouble
