#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the recipes screen that the shell page draws, and the four
// value checks that the other wires share: the check of the whole recipes
// state before it is published, the payload rules of the twelve
// recipes-screen commands, and the value checks.
//
// Every check takes a value already parsed by StrictJSON::parse (or built by
// native code) and answers true or false; none throws or keeps state. A null
// pointer stands for an absent value and always fails. Callable from any
// thread.
class RecipeWire {
 public:
  RecipeWire() = delete;

  // A string equal, character for character, to the lower-case canonical
  // 8-4-4-4-12 text of the UUID it parses to.
  static bool uuid(const nlohmann::json* value);
  // A genuine JSON boolean; the numbers 0 and 1 fail.
  static bool boolean(const nlohmann::json* value);
  // A string of at most `limit` Unicode scalars with no U+0000; unless
  // `allowEmpty`, also not empty once white space and line breaks are
  // trimmed from both ends (the text itself is not trimmed).
  static bool text(const nlohmann::json* value, std::int64_t limit, bool allowEmpty);
  // The same rule on a text already held, without a JSON value around it.
  static bool text(const std::string& text, std::int64_t limit, bool allowEmpty);
  // An integer (never a boolean) within `minimum` ... 2^53 - 1.
  static bool number(const nlohmann::json* value, std::int64_t minimum);

  // True when `state` is a complete recipes state object (schema 1 or 2)
  // whose parts agree with each other (a run offered only when it could
  // start, a folder or own-notes target only for a multi-note recipe, ...)
  // and whose JSON text is at most 256 KiB.
  static bool state(const nlohmann::json& state);

  // True when `action` is one of the twelve recipes-screen actions and
  // `payload` follows its rules; false for any other action.
  static bool command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
