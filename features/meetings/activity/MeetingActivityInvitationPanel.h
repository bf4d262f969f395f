#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/meetings/activity/MeetingActivityInvitation.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

class DesktopSettings;
class MeetingInvitationPanelView;

// Shows the observer's offer to record in the floating card at the top
// right of the main screen, and reports which offer the user started (by
// its token) or that the user closed it. An offer is shown only while it is
// current (under 30 s old) and there is room for the card; a start clicked
// on an offer that aged past 30 s counts as a close. Each shown offer is
// answered at most once.
//
// Main thread only. Does not own the view or the settings, which must
// outlive it.
class MeetingActivityInvitationPanel {
 public:
  static constexpr double maximumWidth = 360;
  static constexpr double minimumWidth = 328;
  static constexpr double height = 72;
  static constexpr double minimumFrameHeight = 104;
  static constexpr double margin = 16;

  MeetingActivityInvitationPanel(MeetingInvitationPanelView& view, const DesktopSettings& desktop,
                                 std::function<std::uint64_t()> now);

  // Shows `invitation`, or hides the card when given none. The offer
  // already shown, still current, changes nothing.
  void present(const std::optional<MeetingActivityInvitation>& invitation);

  // Receives the token of the offer the user started.
  std::function<void(const crypto::UUID&)> onStart;
  // The user closed the offer, or started it too late.
  std::function<void()> onDismiss;

  const std::optional<MeetingActivityInvitation>& invitation() const { return invitation_; }

  // Where the card goes in `visible` (y downwards): width visible - 32, at
  // most 360; none below 328 wide or in a frame under 104 high.
  static std::optional<UIRect> placement(const UIRect& visible);

 private:
  void accept(const crypto::UUID& token);
  void dismiss(const crypto::UUID& token);
  void retire();
  bool animate() const;

  MeetingInvitationPanelView& view_;
  const DesktopSettings& desktop_;
  std::function<std::uint64_t()> now_;
  std::optional<MeetingActivityInvitation> invitation_;
  bool shown_ = false;
  WeakPtrFactory<MeetingActivityInvitationPanel> weakFactory_{this};
};

}  // namespace norvale
