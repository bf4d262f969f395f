#include "base/async/Resumption.h"

#include "base/async/Executor.h"

namespace norvale::detail {

void Resumption::resumeLater() {
  executor_.post([self = shared_from_this()] {
    if (!self->abandoned_) self->handle_.resume();
  });
}

}  // namespace norvale::detail
