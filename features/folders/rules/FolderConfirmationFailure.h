#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The folders pane's own failure: a service reply that does not have the
// expected form or content, or a folder context that changed (or a caller
// that stopped being current) before a result could be kept. An immutable
// value; any thread.
class FolderConfirmationFailure : public std::exception {
 public:
  enum class Kind { responseInvalid, contextChanged };

  explicit FolderConfirmationFailure(Kind kind) : kind_(kind) {}

  static FolderConfirmationFailure responseInvalid() {
    return FolderConfirmationFailure(Kind::responseInvalid);
  }
  static FolderConfirmationFailure contextChanged() {
    return FolderConfirmationFailure(Kind::contextChanged);
  }

  Kind kind() const { return kind_; }
  // "CONTAINER_RESPONSE_INVALID" or "CONTAINER_CONTEXT_CHANGED".
  std::string_view code() const {
    return kind_ == Kind::responseInvalid ? "CONTAINER_RESPONSE_INVALID"
                                          : "CONTAINER_CONTEXT_CHANGED";
  }
  const char* what() const noexcept override {
    return kind_ == Kind::responseInvalid ? "folder reply invalid" : "folder context changed";
  }

 private:
  Kind kind_;
};

}  // namespace norvale
