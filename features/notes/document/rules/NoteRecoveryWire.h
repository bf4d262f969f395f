#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace norvale {

// Format rules of the connection and note recovery notices above the open
// note: the four commands the shell page posts from the notices and their
// payload rules, the checks of the two state slots, the room the notices
// take, the hidden projection and the texts of the discard confirmation.
//
// Pure functions of their arguments over values parsed by StrictJSON::parse;
// none throws or keeps state. Callable from any thread.
class NoteRecoveryWire {
 public:
  NoteRecoveryWire() = delete;

  // "RETRY_CONNECTION", "RETRY_NOTE_SAVE", "LOAD_LATEST_NOTE",
  // "RETRY_NOTE_INPUT_RELEASE".
  static const std::set<std::string, std::less<>>& actions();

  // True when `payload` fits the rules of the recovery `action`; false for
  // any action outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);

  // The 21 codes a notice may show.
  static const std::set<std::string, std::less<>>& codes();
  // The 5 codes produced on this device only.
  static const std::set<std::string, std::less<>>& localCodes();

  // Check of the shell state's "connectionState" slot.
  static bool connection(const nlohmann::json& value);
  // Check of the shell state's "noteRecoveryState" slot.
  static bool recovery(const nlohmann::json& value);
  // The recovery projection when nothing is to be shown (a fresh object).
  static nlohmann::json hidden();
  // The height in points reserved above the note for the notices: 0, 96 or
  // 160.
  static double noticeClearance(bool note, bool startupReady, const nlohmann::json& recovery,
                                const nlohmann::json& connection);
  // The (title, message) of the confirmation before a draft whose save is
  // not confirmed (or, with `knownSaved`, confirmed) is given up.
  static std::pair<std::string_view, std::string_view> discardNotice(bool knownSaved);

  // The four metadata keys of a recovery notice ("message", "errorCode",
  // "httpStatus", "requestID") made safe for the slot check, whatever the
  // failure that produced them carried: a code outside codes() and
  // localCodes() becomes `fallbackCode` (absent stays null), a status
  // outside 100 ... 599 and a request id that is not a canonical lower-case
  // UUID become null, and the message goes through clampMessage().
  static nlohmann::json noticeMetadata(const std::optional<std::string>& code,
                                       std::string_view message,
                                       std::optional<std::int64_t> httpStatus,
                                       const std::optional<std::string>& requestID,
                                       std::string_view fallbackCode);
  // `text` without NUL characters and cut to the longest prefix of at most
  // 500 Unicode scalars that ends between two user-perceived characters;
  // text that is not well-formed UTF-8 gives the empty text.
  static std::string clampMessage(std::string_view text);
};

}  // namespace norvale
