#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/session/rules/ContainerProjection.h"

namespace norvale {

// Rules of the folder requests and replies exchanged with the service: the
// trim rule of folder names, the check of a folder form before it is saved,
// and the strict readers of the container replies (records, list rows,
// cursors, move destinations, move previews). A reader either returns a value
// that meets every rule or throws FolderConfirmationFailure::responseInvalid;
// nothing is repaired.
//
// Pure functions; callable from any thread.
class FolderHTTP {
 public:
  FolderHTTP() = delete;

  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  // The accepted move preview: the proof the move must carry.
  struct Preview {
    std::string id;
    std::string token;
    std::string hash;
    Date expiresAt;
    bool operator==(const Preview&) const = default;
  };

  // The one warning a move preview carries, shown to the user as is.
  static constexpr std::string_view retainedLinksNotice =
      "移動後もノートや資料との関連を保持します。表示できない項目の内容や件数は表示しません。";
  // The tag that opens every move preview token.
  static constexpr std::string_view moveTokenTag = "v1";

  // `text` without leading and trailing white space, judged scalar by scalar:
  // U+0009 to U+000D, U+0020, U+00A0, U+1680, U+2000 to U+200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000 and U+FEFF. Text that is not well-formed
  // UTF-8 is returned unchanged (and then fails every check that decodes it).
  static std::string trim(std::string_view text);

  // Whether the three fields of a folder form may be saved: a non-empty
  // trimmed name of at most 100 scalars, an icon of at most 100 and a
  // description of at most 2000 (each also within 4 bytes a scalar), no NUL,
  // no control scalar in the trimmed name and the icon, and none in the
  // description but tab, line feed and carriage return. Icon and description
  // are checked untrimmed; both may be empty.
  static bool saveDraft(std::string_view name, std::string_view icon, std::string_view description);

  // A string of exactly 36 bytes that is the lower-case canonical text of a
  // UUID.
  static bool uuid(const nlohmann::json* value);

  // One container record (a folder or a space), returned unchanged when it is
  // well formed for `projection`.
  static const nlohmann::json& managed(const nlohmann::json& record,
                                       ContainerProjection projection);
  // The folder row the pane shows for a record of kind "FOLDER"; under a
  // hierarchical projection with its "hierarchy" part carrying `pathLabel`
  // (none: null) and `pathLoading`.
  static nlohmann::json item(const nlohmann::json& record, ContainerProjection projection,
                             const std::optional<std::string>& pathLabel, bool pathLoading);
  // A reply's "next_cursor" (null when absent from the reply object): null
  // gives none; 1 to 4096 bytes of U+0001 ... U+007F give the cursor.
  static std::optional<std::string> cursor(const nlohmann::json* value);

  struct Destinations {
    std::vector<nlohmann::json> records;
    std::optional<std::string> next;
  };
  // A page of move destinations.
  static Destinations destinations(const nlohmann::json& reply);
  // A move preview reply.
  static Preview preview(const nlohmann::json& reply);

  // An RFC 3339 text of at most 100 scalars, with or without fractional
  // seconds, whose seconds since 1970 lie within 2^53 - 1; none otherwise.
  static std::optional<Date> expiry(const nlohmann::json* value);
  // A list of at most 1000 distinct lower-case UUID strings; with `sorted`,
  // also in ascending order.
  static bool uuidList(const nlohmann::json* value, bool sorted);
};

}  // namespace norvale
