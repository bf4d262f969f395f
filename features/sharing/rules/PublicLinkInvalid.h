#pragma once

#include <stdexcept>

namespace norvale {

// Why a public-link operation was refused: it no longer owns its
// coordinator, or a reply of the service broke a rule.
class PublicLinkInvalid : public std::runtime_error {
 public:
  enum class Kind { context, response };
  explicit PublicLinkInvalid(Kind kind)
      : std::runtime_error(kind == Kind::context ? "public link: context"
                                                 : "public link: response"),
        kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
