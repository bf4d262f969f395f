#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The one failure of recipe drafts: their content rules, their records, the
// sealed store and the editing layers. Carries no message: the editor shows
// field problems through RecipeDraftFields::errors, not through this.
class RecipeDraftFailure : public std::exception {
 public:
  enum class Kind {
    invalid,         // a field set, scope, request, record or reply breaks the rules
    storage,         // the store refused a folder or file, or a file operation failed
    keyUnavailable,  // the scope's key cannot be read or stored
    quota,           // the store's limits on record size, file count or total bytes
    stale,           // the editor, ticket, version or request is no longer current
    unknown,         // declared; nothing raises it
    conflict,        // declared; nothing raises it
    unavailable,     // the editor cannot be opened from what the service returned
  };

  explicit RecipeDraftFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "INVALID", "STORAGE", "KEY_UNAVAILABLE", "QUOTA", "STALE", "UNKNOWN",
  // "CONFLICT", "UNAVAILABLE"
  std::string_view code() const noexcept;
  const char* what() const noexcept override;
  bool operator==(const RecipeDraftFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
