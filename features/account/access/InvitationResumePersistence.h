#pragma once

#include <optional>

#include "features/account/access/InvitationResumeRecord.h"

namespace norvale {

// How the invitation flow holds its one saved record. Main thread.
class InvitationResumePersistence {
 public:
  virtual ~InvitationResumePersistence() = default;

  virtual std::optional<InvitationResumeRecord> read() = 0;
  // Replaces the saved record.
  virtual void write(const InvitationResumeRecord& record) = 0;
  // A missing record counts as removed.
  virtual void remove() = 0;
};

}  // namespace norvale
