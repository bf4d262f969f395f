/*
 * Maps the failure's kind to a short code and a what() text. Both come from string literals, so
 * the results stay valid after the exception is gone.
 */
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"

namespace norvale {

std::string_view LocalBackendAdmissionBudgetFailure::code() const {
  switch (kind_) {
    case Kind::expired:
      return "EXPIRED";
    case Kind::mismatch:
      return "MISMATCH";
    case Kind::capacity:
      return "CAPACITY";
  }
  // Reached only if kind_ holds a value outside the three enumerators.
  return "EXPIRED";
}

const char* LocalBackendAdmissionBudgetFailure::what() const noexcept {
  switch (kind_) {
    case Kind::expired:
      return "LocalBackendAdmissionBudgetFailure.EXPIRED";
    case Kind::mismatch:
      return "LocalBackendAdmissionBudgetFailure.MISMATCH";
    case Kind::capacity:
      return "LocalBackendAdmissionBudgetFailure.CAPACITY";
  }
  return "LocalBackendAdmissionBudgetFailure";
}

}  // namespace norvale
