/*
 * Builds the indicator's look from a title, changing the existing item in place, adding one when
 * there is none and dropping it without a title.
 */
#include "features/calendar/rules/RecordingStatusItem.h"

namespace norvale {

void RecordingStatusItem::show(const std::optional<std::string>& title) {
  if (!title) {
    item_.reset();
    return;
  }
  StatusItemLook look;
  look.label = "\u25CF " + *title;
  look.title = *title;
  look.toolTip = "Zunka \u2014 " + *title;
  look.iconName = kIconName;
  if (item_)
    item_->setLook(std::move(look));
  else if (bar_ != nullptr)
    item_ = bar_->add("recording", std::move(look));
}

}  // namespace norvale
