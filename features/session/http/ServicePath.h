#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The one builder of service paths that carry an id. The fixed words come
// from this file; an id must be the canonical lower-case text of a UUID
// (36 characters, 8-4-4-4-12 hexadecimal digits) and anything else, upper
// case and surrounding white space included, gives no path. A caller that
// gets none sends nothing and reports its own error.
//
// Stateless and pure; callable from any thread.
class ServicePath {
 public:
  ServicePath() = delete;

  // True for the canonical lower-case text of a UUID.
  static bool canonicalID(std::string_view id);

  // "/v1/meetings/{id}"
  static std::optional<std::string> meeting(std::string_view meetingID);
  // "/v1/meetings/{id}/notes/{kind}", kind "RAW" or "ENHANCED".
  static std::optional<std::string> meetingNote(std::string_view meetingID, std::string_view kind);
  // "/v1/meetings/{id}/summary-variants"
  static std::optional<std::string> meetingSummaryVariants(std::string_view meetingID);
  // "/v1/meetings/{id}/summary-variants/select"
  static std::optional<std::string> meetingSummaryVariantSelection(std::string_view meetingID);
  // A literal path without an id ("/v1/meetings", "/v1/users/me/profile"):
  // "/v1/" and then non-empty segments of lower-case letters, digits, "-"
  // and "_".
  static std::optional<std::string> fixed(std::string_view path);
};

}  // namespace norvale
