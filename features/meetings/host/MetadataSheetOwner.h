#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/async/Task.h"

namespace norvale {

// What the meeting metadata sheet asks of the one who opened it: whether it
// may still act, saving and reading again the meeting's attendees, and
// hearing that it closed. Main thread only. The sheet holds its owner weakly;
// a task it is handed keeps what it needs on its own, as the owner may go
// while the task waits.
class MetadataSheetOwner {
 public:
  virtual ~MetadataSheetOwner() = default;

  // The sheet may still act for the note it was opened on.
  virtual bool sheetMayAct() const = 0;
  // Saves the attendees `body` under the idempotency `key`; the reply is the
  // meeting's record.
  virtual Task<nlohmann::json> saveAttendees(nlohmann::json body, std::string key) = 0;
  // Reads the meeting's record again.
  virtual Task<nlohmann::json> reloadMeeting() = 0;
  // The sheet closed; not heard when it is destroyed while open.
  virtual void sheetClosed() = 0;
};

}  // namespace norvale
