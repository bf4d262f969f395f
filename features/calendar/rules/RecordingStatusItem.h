#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/StatusItemBar.h"

namespace norvale {

// The recording indicator in the menu bar: a dot and the recording's state
// while there is one to show, with the theme's record icon for hosts that
// draw no text. No menu, no action. Main thread only.
class RecordingStatusItem {
 public:
  static constexpr char kIconName[] = "media-record";

  // `bar` none: nothing is ever shown.
  explicit RecordingStatusItem(StatusItemBar* bar) : bar_(bar) {}

  // Shows "● " and the title, or removes the item (none).
  void show(const std::optional<std::string>& title);
  const StatusItem* item() const { return item_.get(); }

 private:
  StatusItemBar* bar_;
  std::unique_ptr<StatusItem> item_;
};

}  // namespace norvale
