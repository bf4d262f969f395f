#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The one failure of a feature's local drafts (recipes, summary templates):
// their content rules, their records, the sealed store and the editing
// layers. Carries no message: each editor shows field problems through its
// fields' `errors`; a storage failure tells whether the file system was out
// of room. `Tag` keeps each feature's failure a type of its own.
template <class Tag>
class DraftFailure : public std::exception {
 public:
  enum class Kind {
    invalid,         // a field set, scope, request, record or reply breaks the rules
    storage,         // the store refused a folder or file, or a file operation failed
    keyUnavailable,  // the scope's key cannot be read, made, stored or used
    quota,           // the store's limits on record size, file count or total bytes
    stale,           // the editor, authority, ticket, version or request is no longer current
    unknown,         // declared; nothing raises it
    conflict,        // declared; nothing raises it
    unavailable,     // the editor cannot be opened for what the service returned
  };

  explicit DraftFailure(Kind kind, bool outOfSpace = false) noexcept
      : kind_(kind), outOfSpace_(kind == Kind::storage && outOfSpace) {}
  Kind kind() const noexcept { return kind_; }
  // A storage failure because the file system had no room left.
  bool outOfSpace() const noexcept { return outOfSpace_; }
  // "INVALID", "STORAGE", "KEY_UNAVAILABLE", "QUOTA", "STALE", "UNKNOWN",
  // "CONFLICT", "UNAVAILABLE"
  std::string_view code() const noexcept {
    switch (kind_) {
      case Kind::invalid:
        return "INVALID";
      case Kind::storage:
        return "STORAGE";
      case Kind::keyUnavailable:
        return "KEY_UNAVAILABLE";
      case Kind::quota:
        return "QUOTA";
      case Kind::stale:
        return "STALE";
      case Kind::unknown:
        return "UNKNOWN";
      case Kind::conflict:
        return "CONFLICT";
      case Kind::unavailable:
        return "UNAVAILABLE";
    }
    return "UNKNOWN";
  }
  const char* what() const noexcept override { return code().data(); }
  bool operator==(const DraftFailure& other) const noexcept {
    return kind_ == other.kind_ && outOfSpace_ == other.outOfSpace_;
  }

 private:
  Kind kind_;
  bool outOfSpace_;
};

}  // namespace norvale
