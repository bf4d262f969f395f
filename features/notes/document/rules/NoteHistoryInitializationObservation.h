#pragma once

#include <optional>
#include <string>

namespace norvale {

// How far the editor got in initialising a replaced document, as the
// history comparison reports it: the stage ("STARTING",
// "NAVIGATION_FINISHED", "READY", "APPLIED", any other value becomes
// "UNCONFIRMED") and a failure code of the form "EDITOR." + stage + "." +
// one of seven failure words, kept only when it has exactly that form for a
// known stage. A plain value.
struct NoteHistoryInitializationObservation {
  NoteHistoryInitializationObservation(std::string stage, std::optional<std::string> code);

  std::string stage;
  std::optional<std::string> code;

  // "本文の初期化段階: " + stage, then "（確認コード: " + code + "）" or
  // "。原因は確認できていません。".
  std::string message() const;
};

}  // namespace norvale
