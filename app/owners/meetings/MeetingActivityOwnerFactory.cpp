#include "app/owners/meetings/MeetingActivityOwnerFactory.h"

#include "app/AppDelegate.h"
#include "app/owners/meetings/MeetingActivityOwner.h"

namespace norvale {

std::shared_ptr<MeetingActivityFlows> makeMeetingActivityOwner(AppDelegate& delegate) {
  return std::make_shared<MeetingActivityOwner>(delegate, delegate.services().meetingActivity);
}

}  // namespace norvale
