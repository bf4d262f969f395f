#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folder documents screen of the shell page: its action
// sets, the payload rules of its screen commands and of the two
// text-document commands (which arrive on their own, larger channel), the
// "folderFiles" slot and its document items, and the bounded text rule of
// the subsystem.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class FolderFilesWire {
 public:
  FolderFilesWire() = delete;

  // The twenty screen actions.
  static const std::set<std::string, std::less<>>& actions();
  // "FILES_TEXT_SAVE", "FILES_TEXT_CLOSE": only on the "folderFilesText"
  // channel.
  static const std::set<std::string, std::less<>>& textActions();

  // True only when `action` is in actions(), the common keys ("folderID",
  // "epoch", "revision") pass and the payload matches the action's row.
  static bool command(std::string_view action, const nlohmann::json& payload);
  // True only when `action` is in textActions() and the payload has exactly
  // the eight text-command keys with valid values, "composing" false.
  static bool textCommand(std::string_view action, const nlohmann::json& payload);

  // The "folderFiles" slot: absent (null pointer), null, or the eighteen-key
  // object with its consistency rules and, for the "TEXT" modal, the editor.
  static bool state(const nlohmann::json* slot);
  // One document as the page shows it: exactly the ten item keys.
  static bool item(const nlohmann::json& value);

  // A string of at most `maximum` Unicode scalars and 4 x `maximum` UTF-8
  // bytes with no control scalar below U+0020 but tab, line feed and
  // carriage return, and no U+007F. The empty string passes.
  static bool text(const nlohmann::json* value, std::int64_t maximum);
};

}  // namespace norvale
