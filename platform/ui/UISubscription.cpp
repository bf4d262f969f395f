/*
 * Hands one cancel callback from subscription to subscription, leaving the source empty.
 */
#include "platform/ui/UISubscription.h"

#include <utility>

namespace norvale {

UISubscription::UISubscription(UISubscription&& other) noexcept
    : cancel_(std::exchange(other.cancel_, nullptr)) {}

UISubscription& UISubscription::operator=(UISubscription&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

void UISubscription::reset() {
  // Emptied before the call, so a reset from inside cancel() finds nothing to run.
  if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

}  // namespace norvale
