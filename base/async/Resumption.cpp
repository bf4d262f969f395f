#include "base/async/Resumption.h"

#include "base/async/Executor.h"

namespace norvale::detail {

void Resumption::resumeLater() {
  std::lock_guard lock(mutex_);
  if (abandoned_) return;
  // No executor holds its own lock while a job runs or is dropped, so posting
  // under this lock cannot deadlock with abandon().
  executor_.post([self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      if (self->abandoned_) return;
    }
    self->handle_.resume();
  });
}

void Resumption::abandon() noexcept {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
}

}  // namespace norvale::detail
