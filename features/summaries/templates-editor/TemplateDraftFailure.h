#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The one failure of summary template drafts: their content rules, their
// records, the sealed store and the editing layers. Carries no message: the
// editor shows field problems through TemplateDraftFields::errors.
class TemplateDraftFailure : public std::exception {
 public:
  enum class Kind {
    invalid,         // a field set, scope, request, record or reply breaks the rules
    storage,         // the store refused a folder or file, or a file operation failed
    keyUnavailable,  // the scope's key cannot be read, made or used
    quota,           // the store's limits on record size, file count or total bytes
    stale,           // the editing authority that asked is no longer the current one
    unknown,         // declared; nothing raises it
    conflict,        // declared; nothing raises it
    unavailable,     // the template may not be edited by this user
  };

  explicit TemplateDraftFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "INVALID", "STORAGE", "KEY_UNAVAILABLE", "QUOTA", "STALE", "UNKNOWN",
  // "CONFLICT", "UNAVAILABLE"
  std::string_view code() const noexcept;
  const char* what() const noexcept override;
  bool operator==(const TemplateDraftFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
