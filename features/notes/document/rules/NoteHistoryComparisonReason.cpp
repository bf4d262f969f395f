/*
 * Translates the two comparison reasons into phase names, error codes and notice texts, and reads
 * the phase names back.
 */
#include "features/notes/document/rules/NoteHistoryComparisonReason.h"

namespace norvale {

// noteHistoryComparisonReason() matches these same strings, so a change here must be made there
// too. As in reasonCode(), a value other than overlap counts as unsupported.
std::string_view rawValue(NoteHistoryComparisonReason reason) {
  return reason == NoteHistoryComparisonReason::overlap ? "HISTORY_CONFLICT"
                                                        : "HISTORY_UNSUPPORTED";
}

std::string_view reasonCode(NoteHistoryComparisonReason reason) {
  return reason == NoteHistoryComparisonReason::overlap ? "NOTE_HISTORY_REMOTE_CONFLICT"
                                                        : "NOTE_HISTORY_REMOTE_UNSUPPORTED";
}

std::string_view reasonMessage(NoteHistoryComparisonReason reason) {
  if (reason == NoteHistoryComparisonReason::overlap) {
    return "別の変更が、この画面の取り消し履歴と重なりました。本文と履歴を保持しています。最新の本"
           "文"
           "を開く前に、履歴を終了するか確認してください。";
  }
  return "この更新を反映するには編集履歴の置き換えが必要です。最新版を読み込むと、保存済みの「元に"
         "戻"
         "す・やり直す」の履歴が消えます。";
}

// The match is exact and case-sensitive; a reasonCode() string gives none.
std::optional<NoteHistoryComparisonReason> noteHistoryComparisonReason(std::string_view raw) {
  if (raw == "HISTORY_CONFLICT") return NoteHistoryComparisonReason::overlap;
  if (raw == "HISTORY_UNSUPPORTED") return NoteHistoryComparisonReason::unsupported;
  return std::nullopt;
}

}  // namespace norvale
