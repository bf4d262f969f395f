#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "base/crypto/UUID.h"

namespace norvale {

// Why a system-audio session is retired: `halt` when acquisition is halted for
// a drain (it relaunches a failed cleanup), `stop` for every other retirement.
enum class NativeSystemStopIntent { halt, stop };

// A capture of other applications' sound as the ownership gate sees it.
// Implementations are thread-safe: the gate calls them from the main thread
// and from the capture's queues, never under its own lock.
class SystemAudioOwnedSession {
 public:
  using Cancel = std::function<void()>;
  // The outcome of a cleanup: null for success, else the failure.
  using CleanupCompletion = std::function<void(std::exception_ptr)>;

  virtual ~SystemAudioOwnedSession() = default;

  virtual const crypto::UUID& ownerID() const = 0;
  // Marks the session retired; may be called more than once.
  virtual void retire() = 0;
  // Throws when the session may no longer become the active capture.
  virtual void admissionFence() = 0;
  // How long this session will wait for a previous owner's cleanup; throws
  // as the fence does.
  virtual std::uint64_t recoveryBudgetNS() = 0;
  // Calls `callback` once when the session retires (at once when it already
  // has); the returned action unregisters it.
  virtual Cancel observeRetirement(std::function<void()> callback) = 0;
  // Tears the session's audio objects down before `deadline` (nanoseconds of
  // `now`) and calls `completion` once, from any thread.
  virtual void performCleanup(std::uint64_t deadline, std::function<std::uint64_t()> now,
                              CleanupCompletion completion) = 0;
};

}  // namespace norvale
