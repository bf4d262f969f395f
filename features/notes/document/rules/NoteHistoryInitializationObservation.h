#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "features/notes/document/rules/NoteHistoryInitializationStage.h"

namespace norvale {

// How far the editor got in initialising a replaced document, as the
// history comparison reports it: the stage, read from the editor's text
// (any text but a stage it reaches is unconfirmed), and a failure code of
// the form "EDITOR." + stage + "." + one of seven failure words, kept only
// when it has exactly that form for a stage the editor reached. A plain
// value.
struct NoteHistoryInitializationObservation {
  NoteHistoryInitializationObservation(std::string_view stage, std::optional<std::string> code);

  NoteHistoryInitializationStage stage;
  std::optional<std::string> code;

  // "本文の初期化段階: " + the stage's text, then "（確認コード: " + code + "）" or
  // "。原因は確認できていません。".
  std::string message() const;
};

}  // namespace norvale
