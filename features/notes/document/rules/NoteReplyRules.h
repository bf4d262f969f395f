#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvale {

// The checks the note screen applies to the service's meeting records and
// note documents before anything reads them: whether a loaded meeting and
// note belong to the meeting, workspace and kind that were asked for, the
// edit right as a three-way value, a record's version, whether a note may
// serve as a save's result, and whether a meeting reply confirms a title.
//
// Every input is untrusted (a reply parsed by StrictJSON::parse). Pure
// functions that never throw, apart from the canonical note check's own
// refusals, which they turn into a false answer. Callable from any thread.
class NoteReplyRules {
 public:
  NoteReplyRules() = delete;

  // The kind the loaded note is for, or none when the reply pair may not be
  // adopted. With `implicitEntry` the note's own "kind" decides (when text),
  // else `requestedKind`. Accepted only when that kind is "RAW" or
  // "ENHANCED", the meeting's "id" is `meetingID`, its "workspace_id" is
  // `workspace`, the note's "meeting_id" is `meetingID` and its "kind" is
  // that kind.
  static std::optional<std::string> acceptedKind(
      const nlohmann::json& meeting, const nlohmann::json& note, std::string_view meetingID,
      std::string_view workspace, std::string_view requestedKind, bool implicitEntry);

  enum class Flag { isTrue, isFalse, absent };
  // "effective_access"."edit_note" as true, false or absent (no record, no
  // access object, no key, or not a boolean).
  static Flag editNote(const nlohmann::json* meeting);

  // "version" read as an integer 0 ... 2^53 - 1.
  static std::optional<std::int64_t> version(const nlohmann::json& meeting);
  // "revision" read as an integer 0 ... 2^53 - 1.
  static std::optional<std::int64_t> revision(const nlohmann::json& note);

  // Whether `note` may stand as the service's current copy of the note of
  // `meetingID` and `kind` for an edit based on `minimumRevision` and
  // `minimumOrderVersion`: exactly the seven keys of a canonical note,
  // revision and order version 0 ... 2^53 - 1 and not below the minimums,
  // {"note": note} at most 24 MiB in canonical form, and a well-formed
  // canonical note of that meeting and kind (empty content is fine).
  static bool acceptableNote(const nlohmann::json& note, std::string_view meetingID,
                             std::string_view kind, std::int64_t minimumRevision,
                             std::int64_t minimumOrderVersion);
  static constexpr std::size_t kResultLimit = 25'165'824;

  // A title as the service confirmed it.
  struct Title {
    std::string text;
    std::int64_t version = 0;
    bool operator==(const Title&) const = default;
  };
  enum class TitleReply { ok, invalid, manageForbidden };
  // A meeting reply read as the title of `noteID`: "id" equal to it,
  // "workspace_id" equal to `workspace`, "title" text and "version" 1 ...
  // 2^53 - 1 (else invalid), and "can_manage" the boolean true (else
  // manageForbidden).
  static std::pair<TitleReply, std::optional<Title>> titleReply(const nlohmann::json& reply,
                                                                std::string_view noteID,
                                                                std::string_view workspace);
};

}  // namespace norvale
