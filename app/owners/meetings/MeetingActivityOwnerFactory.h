#pragma once

#include <memory>

#include "features/meetings/flows/MeetingActivityFlows.h"

namespace norvale {

class AppDelegate;

// Meeting detection over the composition's meeting platform (none: no card
// and no reader, so nothing is offered).
std::shared_ptr<MeetingActivityFlows> makeMeetingActivityOwner(AppDelegate& delegate);

}  // namespace norvale
