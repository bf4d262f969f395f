#pragma once

#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "features/notes/document/rules/AuthoritativeNoteLoader.h"

namespace norvale {

// How a meeting's note is fetched when the user enters it without choosing
// a kind: the meeting first, then the ENHANCED note, and the RAW note only
// when the ENHANCED one holds no content and the user may read the raw
// note; the RAW note is chosen when it has content.
//
// Knows no endpoint: the caller passes the fetches and the two questions.
// Runs on the main executor. Replies are untrusted and checked here; the
// fetches' own errors pass through unchanged.
class ImplicitNoteEntryLoader {
 public:
  // The meeting record or a note did not validate.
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

   private:
    Kind kind_;
  };

  using FetchMeeting = std::function<Task<nlohmann::json>()>;
  using FetchNote = std::function<Task<nlohmann::json>(std::string kind)>;

  ImplicitNoteEntryLoader() = delete;

  // `isCurrent` is asked before the first fetch and after each one;
  // `hasDraft` once, at the end. Throws Failure when `meetingID` is not a
  // canonical lower-case UUID, the meeting's "id" differs from it, its
  // "effective_access"."raw_read" is not a genuine boolean, or a fetched
  // note is not a well-formed canonical note of the meeting and kind.
  static Task<AuthoritativeNoteLoader::Result> fetch(std::string meetingID, FetchMeeting meeting,
                                                     FetchNote note,
                                                     std::function<bool()> isCurrent,
                                                     std::function<bool()> hasDraft);
};

}  // namespace norvale
