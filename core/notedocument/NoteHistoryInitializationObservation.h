#pragma once

#include <optional>
#include <string>

namespace norvale {

// How far the replacement document's initialisation got, and its failure
// code.
struct NoteHistoryInitializationObservation {
  NoteHistoryInitializationObservation(std::string stage, std::optional<std::string> code);

  std::string stage;
  std::optional<std::string> code;
  std::string message() const;
};

}  // namespace norvale
