#pragma once

// Always-on invariant check. Outside input is never checked with VERIFY:
// a failed VERIFY means this program is wrong, so it stops at once with the
// place and the condition rather than run on in a state nobody designed for.

namespace norvale {

// Also told of a failed VERIFY, after the line on standard error and before
// the program stops (the log installs one so that the failure reaches the
// journal). Never called again for a VERIFY that fails inside it.
using VerificationReporter = void (*)(const char* condition, const char* file, int line) noexcept;
void setVerificationReporter(VerificationReporter reporter) noexcept;

namespace detail {
[[noreturn]] void verificationFailed(const char* condition, const char* file, int line) noexcept;
}

}  // namespace norvale

#define VERIFY(condition)                                                    \
  do {                                                                       \
    if (!(condition)) [[unlikely]]                                           \
      ::norvale::detail::verificationFailed(#condition, __FILE__, __LINE__); \
  } while (false)

#define VERIFY_NOT_REACHED() \
  ::norvale::detail::verificationFailed("not reached", __FILE__, __LINE__)
