#pragma once

#include <memory>
#include <vector>

#include "platform/ui/MeetingInvitationPanelView.h"

namespace norvale {

class GtkBrandImages;

// The meeting card as GTK popup windows drawn with cairo: undecorated, RGBA
// (the corners are clear), above other windows, on every workspace, never
// focused, titled "会議中ですか？", with the source's name under the question. The start button
// shows the brand mark
// ("zunkaicon.svg") before "メモを開始". Fades take 0.2 s in and 0.12 s out,
// driven by the main loop. Under X11 the window lands where it is asked
// (screen coordinates); under Wayland the compositor places it.
// Main thread only; the brand images must outlive it.
class GtkMeetingInvitationPanelView final : public MeetingInvitationPanelView {
 public:
  // The shared text colours of the application's native views.
  struct Palette {
    UIColorPair text;
    UIColorPair secondary;
  };

  GtkMeetingInvitationPanelView(GtkBrandImages& brand, Palette palette);
  ~GtkMeetingInvitationPanelView() override;
  GtkMeetingInvitationPanelView(const GtkMeetingInvitationPanelView&) = delete;
  GtkMeetingInvitationPanelView& operator=(const GtkMeetingInvitationPanelView&) = delete;

  std::optional<UIRect> visibleFrame() override;
  void show(UIRect frame, Appearance appearance, bool animate, const std::string& source,
            std::function<void()> start, std::function<void()> dismiss) override;
  void hide(bool animate) override;

  // For tests: the shown card's window (a GtkWindow*), or nullptr.
  void* windowForTesting() const;

  struct Card;

 private:
  GtkBrandImages& brand_;
  Palette palette_;
  std::shared_ptr<Card> shown_;
  // Hidden cards still fading out.
  std::vector<std::shared_ptr<Card>> fading_;
};

}  // namespace norvale
