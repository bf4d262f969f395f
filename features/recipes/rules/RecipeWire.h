#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the recipes screen that the shell page draws: the check
// of the whole recipes state before it is published and the payload rules
// of the twelve recipes-screen commands.
//
// Every check takes a value already parsed by StrictJSON::parse (or built by
// native code) and answers true or false; none throws or keeps state. A null
// pointer stands for an absent value and always fails. Callable from any
// thread.
class RecipeWire {
 public:
  RecipeWire() = delete;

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
