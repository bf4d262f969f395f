#pragma once

#include <functional>
#include <memory>

#include "features/meetings/activity/MeetingActivityInvitationObserver.h"

namespace norvale {

class MeetingInvitationPanelView;

// Meeting detection's platform side, from the composition root: the
// floating offer card and the reader of which applications use audio. Each
// maker may answer none (no screen, no sound server). A plain value; main
// thread only.
struct MeetingActivityPlatform {
  std::function<std::unique_ptr<MeetingInvitationPanelView>()> makeInvitationPanel;
  MeetingActivityInvitationObserver::ReaderFactory makeReader;
};

}  // namespace norvale
