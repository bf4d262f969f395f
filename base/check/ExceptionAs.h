#pragma once

#include <exception>

namespace norvale {

// Classifies a failure carried across a callback as std::exception_ptr: the
// held exception as an `E` (or a type derived from it), or null when it is
// something else or when `error` holds nothing. One rethrow and catch, in
// place of a try/catch ladder written again at each site; a site that asks
// for several types asks in the order its ladder caught them.
//
// The pointer refers to the object `error` holds and lives as long as
// `error` does: our compilers' C++ ABI rethrows the held object itself, never
// a copy (pinned by a test). A temporary exception_ptr is refused for that
// reason.
template <class E>
const E* exceptionAs(const std::exception_ptr& error) noexcept {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const E& held) {
    return &held;
  } catch (...) {
    // Not an E: the caller's answer is "no", and `error` still holds it.
    return nullptr;
  }
}

template <class E>
const E* exceptionAs(std::exception_ptr&& error) = delete;

// True when `error` holds an `E` (or a type derived from it).
template <class E>
bool exceptionIs(const std::exception_ptr& error) noexcept {
  return exceptionAs<E>(error) != nullptr;
}

}  // namespace norvale
