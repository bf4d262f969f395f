/*
 * Builds the meeting detection owner and hands it out as its flows interface.
 */
#include "features/meetings/glue/MeetingActivityOwnerFactory.h"

#include "features/meetings/glue/MeetingActivityEnvironment.h"
#include "features/meetings/glue/MeetingActivityOwner.h"

namespace norvale {

std::shared_ptr<MeetingActivityFlows> makeMeetingActivityOwner(
    std::unique_ptr<MeetingActivityEnvironment> environment) {
  // Taken first, since the next statement moves the environment away.
  std::shared_ptr<MeetingActivityPlatform> platform = environment->platform();
  return std::make_shared<MeetingActivityOwner>(std::move(environment), std::move(platform));
}

}  // namespace norvale
