#pragma once

#include <memory>

#include "features/meetings/flows/MeetingActivityFlows.h"

namespace norvale {

class MeetingActivityEnvironment;

// Meeting detection over `environment` and the meeting platform of its
// services (none: no card and no reader, so nothing is offered).
std::shared_ptr<MeetingActivityFlows> makeMeetingActivityOwner(
    std::unique_ptr<MeetingActivityEnvironment> environment);

}  // namespace norvale
