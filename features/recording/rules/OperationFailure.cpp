/*
 * Ties an error to the stage where it arose and gives the original back on request.
 */
#include "features/recording/rules/OperationFailure.h"

#include "base/check/ExceptionAs.h"

namespace norvale {

OperationFailure::OperationFailure(FailureStage stage, std::exception_ptr cause)
    : stage_(stage), cause_(std::move(cause)) {
  what_ = "operation failed at ";
  what_ += rawValue(stage_);
}

std::exception_ptr OperationFailure::unwrap(const std::exception_ptr& error) {
  // Takes off one layer only; a nested OperationFailure comes back still wrapped.
  if (const auto* failure = exceptionAs<OperationFailure>(error)) return failure->cause();
  return error;
}

}  // namespace norvale
