#pragma once

#include <atomic>
#include <cstdint>

namespace norvale {

// A fresh identity for a window, sheet, panel or modal token: a serial number
// no other object of this process was given, never 0. Objects are compared by
// it, never by address (an address may be reused by the next object).
inline std::uint64_t nextUIIdentity() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace norvale
