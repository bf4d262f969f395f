#pragma once

#include <cstdint>
#include <exception>

namespace norvale {

// A failed call of the secret store, with the store's status code. The codes
// keep the values callers test for: -25300 for "no such item" and -34018
// for "this program may not use the store".
class KeychainFailure : public std::exception {
 public:
  static constexpr std::int32_t itemNotFound = -25300;
  static constexpr std::int32_t missingEntitlement = -34018;

  explicit KeychainFailure(std::int32_t status) noexcept : status_(status) {}
  std::int32_t status() const noexcept { return status_; }
  const char* what() const noexcept override { return "secret store call failed"; }

 private:
  std::int32_t status_;
};

}  // namespace norvale
