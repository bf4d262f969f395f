#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The strict scanner's refusal. It carries no text of its own: which rule an
// input broke is not something a caller may act on, only that it was refused.
class StrictJSONFailure : public std::exception {
 public:
  enum class Kind {
    invalid,
  };

  explicit StrictJSONFailure(Kind kind = Kind::invalid) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "INVALID"
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const StrictJSONFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
