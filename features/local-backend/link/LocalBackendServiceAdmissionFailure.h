/*
 * Carries one of two descriptor problems as an exception, compared by kind and offered both as an
 * enum and as text.
 */
#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The agent's installation descriptor is missing or not acceptable.
class LocalBackendServiceAdmissionFailure : public std::exception {
 public:
  enum class Kind { descriptorRequired, descriptorInvalid };

  explicit LocalBackendServiceAdmissionFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "DESCRIPTOR_REQUIRED", "DESCRIPTOR_INVALID".
  std::string_view code() const {
    // Whatever is not descriptorRequired reads as invalid, here and in what(), so a third kind
    // would need its own branch in both.
    return kind_ == Kind::descriptorRequired ? "DESCRIPTOR_REQUIRED" : "DESCRIPTOR_INVALID";
  }
  const char* what() const noexcept override {
    // Both texts are literals, so the returned pointer stays valid after the exception object is
    // gone.
    return kind_ == Kind::descriptorRequired
               ? "LocalBackendServiceAdmissionFailure.DESCRIPTOR_REQUIRED"
               : "LocalBackendServiceAdmissionFailure.DESCRIPTOR_INVALID";
  }
  bool operator==(const LocalBackendServiceAdmissionFailure& other) const {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
