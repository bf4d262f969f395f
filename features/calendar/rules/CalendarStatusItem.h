#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/StatusItemBar.h"

namespace norvale {

// The calendar's menu-bar item: the next meeting's short text, plain (no
// menu, no tool tip, clicking does nothing), with the theme's calendar icon
// for hosts that draw no text. It exists exactly while the last show()
// carried a text. Main thread only.
class CalendarStatusItem {
 public:
  static constexpr char kIconName[] = "x-office-calendar";

  // `bar` none: nothing is ever shown. `publish`, when given, receives every
  // show() instead of the menu bar.
  explicit CalendarStatusItem(StatusItemBar* bar,
                              std::function<void(const std::optional<std::string>&)> publish = {})
      : bar_(bar), publish_(std::move(publish)) {}

  void show(const std::optional<std::string>& title);
  const StatusItem* item() const { return item_.get(); }

 private:
  StatusItemBar* bar_;
  std::function<void(const std::optional<std::string>&)> publish_;
  std::unique_ptr<StatusItem> item_;
};

}  // namespace norvale
