/*
 * Answers geometry questions from maps a test fills in and runs frame observers when the test
 * asks. Observers sit in a shared map that their cancel functions reach weakly, so cancelling
 * after the geometry is gone does nothing.
 */
#include "platform/web/FakeWebViewGeometry.h"

#include <vector>

namespace norvale {

std::optional<WebViewGeometry::Placement> FakeWebViewGeometry::placement(const WebView& web) const {
  const auto found = placements.find(&web);
  if (found == placements.end()) return std::nullopt;
  return found->second;
}

bool FakeWebViewGeometry::landsIn(const WebView& web, double x, double y) const {
  const auto found = hits.find(&web);
  // A missing entry and an empty function both count as a hit; only a set function can say no.
  return found == hits.end() || !found->second || found->second(x, y);
}

std::function<void()> FakeWebViewGeometry::observeFrame(const WebView& web,
                                                        std::function<void()> changed) {
  // Ids are not reused, so a second cancel cannot remove a later observer.
  const int id = ++next_;
  (*observers_)[id] = {&web, std::move(changed)};
  std::weak_ptr<std::map<int, Observer>> observers = observers_;
  return [observers, id] {
    if (auto live = observers.lock()) live->erase(id);
  };
}

void FakeWebViewGeometry::frameChangedForTesting(const WebView& web) {
  // The callbacks are copied out first, so one may add or cancel observers without upsetting the
  // loop over the map. One cancelled during the round still runs in that round.
  std::vector<std::function<void()>> due;
  for (const auto& [id, observer] : *observers_)
    if (observer.web == &web) due.push_back(observer.changed);
  for (const auto& changed : due) changed();
}

}  // namespace norvale
