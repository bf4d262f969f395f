#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// The single gate for a note document in the canonical block format, as it
// travels between the service, the native side and the editor pane.
//
// meaningful() checks an already parsed document (the output of
// StrictJSON::parse, or a document this process built) strictly against the
// format and against the meeting and note kind ("RAW", "ENHANCED") the caller
// expects. A document that breaks any rule is refused with
// Failure(invalidResponse), which says nothing about which rule broke. A valid
// document yields whether it holds anything a user would call content: an
// IMAGE block, or a text run that is not only white space and line breaks.
//
// Trusts nothing in the document: every key, type, range and string is
// checked, strings that are not valid UTF-8 included. Work is linear in the
// document's size. Stateless; callable from any thread.
class CanonicalNoteContent {
 public:
  class Failure : public std::exception {
   public:
    enum class Kind {
      invalidResponse,
    };

    explicit Failure(Kind kind = Kind::invalidResponse) : kind_(kind) {}

    Kind kind() const { return kind_; }
    // "INVALID_RESPONSE"
    std::string_view code() const;
    const char* what() const noexcept override;

    bool operator==(const Failure& other) const { return kind_ == other.kind_; }

   private:
    Kind kind_;
  };

  CanonicalNoteContent() = delete;

  // True for a valid document with content, false for a valid blank one;
  // throws Failure for anything else, a document that is not a JSON object
  // included.
  static bool meaningful(const nlohmann::json& document, std::string_view meetingID,
                         std::string_view kind);
};

}  // namespace norvale
