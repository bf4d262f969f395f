#include "features/recording/rules/OperationFailure.h"

namespace norvale {

OperationFailure::OperationFailure(FailureStage stage, std::exception_ptr cause)
    : stage_(stage), cause_(std::move(cause)) {
  what_ = "operation failed at ";
  what_ += rawValue(stage_);
}

std::exception_ptr OperationFailure::unwrap(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const OperationFailure& failure) {
    return failure.cause();
  } catch (...) {
  }
  return error;
}

}  // namespace norvale
