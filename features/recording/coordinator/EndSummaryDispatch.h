#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/panel/rules/CaptureSummaryObservationBudget.h"

namespace norvale {

class EndSummaryDispatchHost;

// Follows what the service decided about the summary of an ended recording,
// read from the capture session: a job it made (handed to the panel to
// follow), a failure or a skip (said in the panel), or no decision yet. A
// decision still pending is read again about every 2 s, at most 60 times
// within 120 s; after that the panel says so and the user's refresh reads
// again. A session that ended abnormally or with input the service never
// confirmed gets no automatic summary.
//
// Main thread only; its reads run in the scope it is given.
class EndSummaryDispatch {
 public:
  struct Environment {
    std::string meetingID;
    std::function<std::uint64_t()> leaseNowNS;  // the capture lease clock
  };

  EndSummaryDispatch(Environment environment, EndSummaryDispatchHost& host, TaskScope& scope);
  EndSummaryDispatch(const EndSummaryDispatch&) = delete;
  EndSummaryDispatch& operator=(const EndSummaryDispatch&) = delete;

  // `session` is the record of capture session `sessionID` of this meeting.
  bool describes(const nlohmann::json& session, const std::string& sessionID) const;
  // Takes ownership of the dispatch in `session` (which describes) for
  // epoch `e` and follows it while it is pending; an earlier one must have
  // been withdrawn.
  void adopt(const nlohmann::json& session, const std::string& sessionID, std::int64_t e,
             bool explicitlyRequested);
  // Ends the owned dispatch, if any; the job it made, if it made one.
  struct Withdrawn {
    std::optional<std::string> jobID;
  };
  std::optional<Withdrawn> withdraw();
  bool owned() const { return owner_.has_value(); }
  bool pending() const { return owner_ && owner_->pending; }
  // The user's refresh: reads a pending dispatch again, past the automatic
  // reads' window.
  Task<void> refresh(std::int64_t e);

 private:
  struct Owner {
    crypto::UUID token = crypto::UUID::random();
    std::string sessionID;
    std::int64_t epoch = 0;
    bool explicitlyRequested = false;
    CaptureSummaryObservationBudget budget{0};
    bool pending = true;
    std::optional<std::string> jobID;
  };

  bool owns(const crypto::UUID& token, std::int64_t e) const;
  bool pendingFor(const crypto::UUID& token, std::int64_t e) const;
  void apply(const nlohmann::json& session, const crypto::UUID& token, std::int64_t e);
  Task<void> follow(crypto::UUID token, std::int64_t e);
  Task<void> read(crypto::UUID token, std::int64_t e, bool automatic);

  const std::string meetingID_;
  const std::function<std::uint64_t()> leaseNowNS_;
  EndSummaryDispatchHost& host_;
  TaskScope& scope_;
  std::optional<Owner> owner_;
  std::optional<TaskHandle> following_;
};

}  // namespace norvale
