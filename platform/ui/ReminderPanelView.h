#pragma once

#include <functional>
#include <optional>
#include <string>

namespace norvale {

// A small floating panel at the top right of the main screen that shows one
// meeting reminder above other windows without taking the focus: its title,
// its time line, a note button, a join button when joinable, a close
// button. It decides nothing: the buttons call back. Main thread only.
class ReminderPanelView {
 public:
  struct Content {
    std::string title;
    std::string time;
    bool canJoin = false;
  };

  virtual ~ReminderPanelView() = default;

  // Replaces what is shown; none only removes the panel. True when a panel
  // is now on screen (false without a screen to show it on).
  virtual bool present(const std::optional<Content>& content) = 0;

  std::function<void()> onDismiss;
  std::function<void()> onNote;
  std::function<void()> onJoin;
};

}  // namespace norvale
