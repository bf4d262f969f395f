#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// A note save went through but its result could not be confirmed on screen.
// The note document subsystem throws it; the connection failure
// classification words it for the user. An immutable value.
class NoteSaveDeliveryFailure : public std::exception {
 public:
  enum class Kind {
    unconfirmed,
  };

  explicit NoteSaveDeliveryFailure(Kind kind = Kind::unconfirmed) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "UNCONFIRMED"
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const NoteSaveDeliveryFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
