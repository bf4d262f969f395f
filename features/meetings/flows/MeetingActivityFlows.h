// Not built yet: answered by a stand-in (app/UnbuiltOwners) until meeting detection is built.
#pragma once

#include <cstdint>
#include <optional>

namespace norvale {

// What the application lifecycle asks of the meeting detection and the
// meeting metadata sheet. Main thread only; nothing is thrown.
class MeetingActivityFlows {
 public:
  virtual ~MeetingActivityFlows() = default;

  // Withdraws a pending recording start of an accepted meeting notice.
  virtual void cancelActivityStart() = 0;
  virtual void updateMeetingActivityObservation() = 0;
  virtual void retireMeetingActivityOwner() = 0;
  // Withdraws a shown meeting invitation: a calendar reminder takes its
  // place.
  virtual void dismissMeetingInvitation() = 0;
  // The open metadata sheet's identity.
  virtual std::optional<std::uint64_t> metadataSheet() = 0;
  virtual void closeMetadataSheet() = 0;
};

}  // namespace norvale
