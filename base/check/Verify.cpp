/*
 * Ends the program on a failed check: a line on standard error, then the installed reporter, then
 * abort.
 */
#include "base/check/Verify.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace norvale {
namespace {

std::atomic<VerificationReporter> installedReporter{nullptr};
// Kept per thread, so a failure inside the reporter goes straight to abort without calling it
// again.
thread_local bool reporting = false;

}  // namespace

void setVerificationReporter(VerificationReporter reporter) noexcept {
  // Replaces the reporter before it; null turns reporting off.
  installedReporter.store(reporter);
}

namespace detail {

void verificationFailed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "VERIFY failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
  if (VerificationReporter report = installedReporter.load(); report && !reporting) {
    reporting = true;
    report(condition, file, line);
  }
  std::abort();
}

}  // namespace detail
}  // namespace norvale
