#include "base/bridge/SlotReuseCheck.h"

namespace norvale {

namespace {

#ifdef NDEBUG
SlotReuseCheck current = SlotReuseCheck::never;
#else
SlotReuseCheck current = SlotReuseCheck::sampled;
#endif

}  // namespace

void setSlotReuseCheck(SlotReuseCheck check) noexcept {
  current = check;
}

SlotReuseCheck slotReuseCheck() noexcept {
  return current;
}

}  // namespace norvale
