/*
 * Puts one meeting offer at a time on screen and routes the view's two callbacks back to the
 * owner. Presenting retires the previous offer before showing a new one. Accepting and dismissing
 * act only on the token of the stored offer and clear it before the owner is called, so a repeated
 * click finds nothing.
 */
#include "features/meetings/activity/MeetingActivityInvitationPanel.h"

#include <algorithm>

#include "platform/ui/DesktopSettings.h"
#include "platform/ui/MeetingInvitationPanelView.h"

namespace norvale {

MeetingActivityInvitationPanel::MeetingActivityInvitationPanel(MeetingInvitationPanelView& view,
                                                               const DesktopSettings& desktop,
                                                               std::function<std::uint64_t()> now)
    : view_(view), desktop_(desktop), now_(std::move(now)) {}

// Keeps a margin on both sides and caps the width; a visible area too narrow or too low gives no
// frame, and then nothing is shown.
std::optional<UIRect> MeetingActivityInvitationPanel::placement(const UIRect& visible) {
  const double width = std::min(visible.width - 2 * margin, maximumWidth);
  if (width < minimumWidth || visible.height < minimumFrameHeight) return std::nullopt;
  return UIRect{visible.maxX() - width - margin, visible.y + margin, width, height};
}

bool MeetingActivityInvitationPanel::animate() const {
  return !desktop_.prefersReducedMotion();
}

void MeetingActivityInvitationPanel::present(
    const std::optional<MeetingActivityInvitation>& invitation) {
  // Presenting the same live offer again leaves it up without another hide and show; once expired,
  // it falls through and is retired.
  if (invitation && invitation == invitation_ && shown_ && invitation->current(now_())) return;
  retire();
  if (!invitation || !invitation->current(now_())) return;
  const std::optional<UIRect> visible = view_.visibleFrame();
  if (!visible) return;
  const std::optional<UIRect> frame = placement(*visible);
  if (!frame) return;
  invitation_ = invitation;
  shown_ = true;
  // A callback may come after the panel is gone or the offer replaced: the weak pointer and token
  // make it do nothing.
  const WeakPtr<MeetingActivityInvitationPanel> weak = weakFactory_.weakPtr();
  const crypto::UUID token = invitation->token;
  view_.show(
      *frame, desktop_.appearance(), animate(), std::string(label(invitation->source)),
      [weak, token] {
        if (MeetingActivityInvitationPanel* self = weak.get()) self->accept(token);
      },
      [weak, token] {
        if (MeetingActivityInvitationPanel* self = weak.get()) self->dismiss(token);
      });
}

void MeetingActivityInvitationPanel::retire() {
  invitation_.reset();
  if (!shown_) return;
  shown_ = false;
  view_.hide(animate());
}

void MeetingActivityInvitationPanel::accept(const crypto::UUID& token) {
  if (!invitation_ || invitation_->token != token) return;
  // A click 30 s or more after createdAt counts as a dismissal: onDismiss runs, not onStart.
  if (!invitation_->current(now_())) {
    dismiss(token);
    return;
  }
  retire();
  if (onStart) onStart(token);
}

void MeetingActivityInvitationPanel::dismiss(const crypto::UUID& token) {
  if (!invitation_ || invitation_->token != token) return;
  retire();
  if (onDismiss) onDismiss();
}

}  // namespace norvale
