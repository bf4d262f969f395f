/*
 * Holds the one reuse check mode of the program and maps its three words to values.
 */
#include "base/bridge/SlotReuseCheck.h"

namespace norvale {

namespace {

#ifdef NDEBUG
// Only the starting value; setSlotReuseCheck replaces it in either build.
SlotReuseCheck current = SlotReuseCheck::never;
#else
SlotReuseCheck current = SlotReuseCheck::sampled;
#endif

}  // namespace

void setSlotReuseCheck(SlotReuseCheck check) noexcept {
  // A plain variable without a lock, hence the main-thread rule.
  current = check;
}

SlotReuseCheck slotReuseCheck() noexcept {
  return current;
}

std::optional<SlotReuseCheck> slotReuseCheckNamed(std::string_view name) noexcept {
  if (name == "never") return SlotReuseCheck::never;
  if (name == "sampled") return SlotReuseCheck::sampled;
  if (name == "every") return SlotReuseCheck::every;
  return std::nullopt;
}

}  // namespace norvale
