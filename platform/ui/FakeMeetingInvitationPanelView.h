/*
 * Appends a card with its callbacks for each show(), and hide() disables cards instead of removing
 * them, so the full history stays readable. Only the last card counts as shown or can be pressed.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/MeetingInvitationPanelView.h"

namespace norvale {

// Records the cards shown and hidden; the test presses the shown card's
// buttons. A hidden card's buttons are disabled, as on screen.
class FakeMeetingInvitationPanelView final : public MeetingInvitationPanelView {
 public:
  struct Card {
    UIRect frame;
    Appearance appearance = Appearance::light;
    bool animated = false;
    std::string source;
    std::function<void()> start;
    std::function<void()> dismiss;
    bool enabled = true;
    std::optional<bool> hiddenAnimated;  // set once hidden
  };

  std::optional<UIRect> frame = UIRect{0, 0, 1280, 800};
  std::vector<Card> cards;

  std::optional<UIRect> visibleFrame() override { return frame; }
  void show(UIRect at, Appearance appearance, bool animate, const std::string& source,
            std::function<void()> start, std::function<void()> dismiss) override {
    cards.push_back(Card{at, appearance, animate, source, std::move(start), std::move(dismiss),
                         true, std::nullopt});
  }
  void hide(bool animate) override {
    // Goes through the whole list because show() does not disable earlier cards. Cards already
    // hidden are skipped and keep their first value: hide(true) followed by hide(false) leaves
    // `hiddenAnimated` true.
    for (Card& card : cards)
      if (card.enabled) {
        card.enabled = false;
        card.hiddenAnimated = animate;
      }
  }

  bool shown() const { return !cards.empty() && cards.back().enabled; }
  void pressStart() {
    // A press does not disable the card, so pressing again runs `start` again unless hide() came
    // between.
    if (!cards.empty() && cards.back().enabled) cards.back().start();
  }
  void pressClose() {
    if (!cards.empty() && cards.back().enabled) cards.back().dismiss();
  }
};

}  // namespace norvale
