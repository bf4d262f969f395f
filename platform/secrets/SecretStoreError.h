#pragma once

#include <exception>
#include <string>

namespace norvale {

// A secret-store failure that has no store status: the store could not be
// reached at all (`unavailable`: no session bus, no Secret Service), or it
// refused the call for another reason (`refused`: a locked keyring whose
// unlock was dismissed, an item name that is not plain text, a D-Bus error).
// `detail` says what failed for logs; it never holds a stored value.
class SecretStoreError : public std::exception {
 public:
  enum class Kind { unavailable, refused };

  SecretStoreError(Kind kind, std::string detail);

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string detail_;
  std::string message_;
};

}  // namespace norvale
