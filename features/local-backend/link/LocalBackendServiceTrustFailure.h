#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The link cannot be trusted: a signature or executable is not the expected
// one, this process's identity cannot be read, or the installation differs.
class LocalBackendServiceTrustFailure : public std::exception {
 public:
  enum class Kind { signatureRejected, identityUnavailable, installationMismatch };

  explicit LocalBackendServiceTrustFailure(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string_view code() const {
    switch (kind_) {
      case Kind::signatureRejected:
        return "SIGNATURE_REJECTED";
      case Kind::identityUnavailable:
        return "IDENTITY_UNAVAILABLE";
      case Kind::installationMismatch:
        return "INSTALLATION_MISMATCH";
    }
    return "SIGNATURE_REJECTED";
  }
  const char* what() const noexcept override { return "LocalBackendServiceTrustFailure"; }
  bool operator==(const LocalBackendServiceTrustFailure& other) const {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
