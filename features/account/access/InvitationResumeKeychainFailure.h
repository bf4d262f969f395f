#pragma once

#include <cstdint>
#include <exception>

namespace norvale {

// A secret store call of the invitation resume store failed with `status`.
class InvitationResumeKeychainFailure : public std::exception {
 public:
  explicit InvitationResumeKeychainFailure(std::int32_t status) : status_(status) {}
  std::int32_t status() const { return status_; }
  const char* what() const noexcept override { return "invitation resume store call failed"; }

 private:
  std::int32_t status_;
};

}  // namespace norvale
