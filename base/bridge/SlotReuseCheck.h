#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// How often a kept slot that its sources say is still right is built again
// to see that it is: a change its source made without bumping its revision
// would otherwise go unseen until something else moved.
enum class SlotReuseCheck {
  never,    // what a release build does: the check would cost what keeping saves
  sampled,  // the first reuse after each build, then one in 32
  every,    // every reuse: the unit tests, where the cost does not matter
};

// The check kept slots make from now on, for the whole program (main thread
// only). A debug build starts sampled, a release build never.
void setSlotReuseCheck(SlotReuseCheck check) noexcept;
SlotReuseCheck slotReuseCheck() noexcept;

// The check a development build's switch names: "never", "sampled" or
// "every", nothing for any other text.
std::optional<SlotReuseCheck> slotReuseCheckNamed(std::string_view name) noexcept;

// Sets the check for as long as it lives, then puts back the one before.
class ScopedSlotReuseCheck {
 public:
  explicit ScopedSlotReuseCheck(SlotReuseCheck check) : previous_(slotReuseCheck()) {
    setSlotReuseCheck(check);
  }
  ~ScopedSlotReuseCheck() { setSlotReuseCheck(previous_); }
  ScopedSlotReuseCheck(const ScopedSlotReuseCheck&) = delete;
  ScopedSlotReuseCheck& operator=(const ScopedSlotReuseCheck&) = delete;

 private:
  SlotReuseCheck previous_;
};

}  // namespace norvale
