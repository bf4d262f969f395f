#pragma once

#include <optional>
#include <string>

namespace norvale {

// Where the session's refresh token is kept between runs. Calls are
// synchronous and belong to the main thread. Failures are thrown as
// KeychainFailure (a status of the secret store) or SessionFailure::storage.
class RefreshVault {
 public:
  virtual ~RefreshVault() = default;

  // The stored token, or nothing when none is stored.
  virtual std::optional<std::string> read() = 0;
  // Stores `token`, replacing any stored one.
  virtual void write(const std::string& token) = 0;
  // Deletes the stored token; succeeds when there is none.
  virtual void remove() = 0;
};

// Keeps the token in memory only, for fixture sessions that ask for it.
// Never fails.
class MemoryRefreshVault final : public RefreshVault {
 public:
  std::optional<std::string> read() override { return value_; }
  void write(const std::string& token) override { value_ = token; }
  void remove() override { value_.reset(); }

 private:
  std::optional<std::string> value_;
};

}  // namespace norvale
