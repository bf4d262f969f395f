#include "app/owners/meetings/MeetingActivityOwnerFactory.h"

#include "app/owners/meetings/MeetingActivityEnvironment.h"
#include "app/owners/meetings/MeetingActivityOwner.h"

namespace norvale {

std::shared_ptr<MeetingActivityFlows> makeMeetingActivityOwner(
    std::unique_ptr<MeetingActivityEnvironment> environment) {
  std::shared_ptr<MeetingActivityPlatform> platform = environment->services().meetingActivity;
  return std::make_shared<MeetingActivityOwner>(std::move(environment), std::move(platform));
}

}  // namespace norvale
