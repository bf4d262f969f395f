/*
 * Draws revision numbers from one program-wide counter.
 */
#include "base/bridge/SlotRevision.h"

#include <atomic>

namespace norvale {

std::uint64_t SlotRevision::next() {
  static std::atomic<std::uint64_t> last{0};
  // fetch_add returns the old value, so numbers start at 1.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace norvale
