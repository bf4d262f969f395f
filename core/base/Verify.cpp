#include "core/base/Verify.h"

#include <cstdio>
#include <cstdlib>

namespace norvale::detail {

void verificationFailed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "VERIFY failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace norvale::detail
