#include "features/calendar/rules/CalendarStatusItem.h"

namespace norvale {

void CalendarStatusItem::show(const std::optional<std::string>& title) {
  if (publish_) {
    publish_(title);
    return;
  }
  if (!title) {
    item_.reset();
    return;
  }
  StatusItemLook look;
  look.label = *title;
  look.title = *title;
  // Hosts that draw no label text show the icon, the title on hover.
  look.iconName = kIconName;
  if (item_)
    item_->setLook(std::move(look));
  else if (bar_ != nullptr)
    item_ = bar_->add("calendar", std::move(look));
}

}  // namespace norvale
