#include "features/notes/document/rules/NoteHistoryInitializationObservation.h"

#include <array>
#include <string_view>
#include <utility>

namespace norvale {

namespace {

constexpr std::array<std::string_view, 7> kFailures = {
    "TIMEOUT",           "BRIDGE_FAILED",      "BOOTSTRAP_FAILED",
    "NAVIGATION_FAILED", "PROCESS_TERMINATED", "NAVIGATION_REJECTED",
    "COMMIT_REJECTED"};

bool codeOfStage(std::string_view code, std::string_view stage) {
  for (std::string_view failure : kFailures) {
    if (code == "EDITOR." + std::string(stage) + "." + std::string(failure)) return true;
  }
  return false;
}

}  // namespace

NoteHistoryInitializationObservation::NoteHistoryInitializationObservation(
    std::string_view givenStage, std::optional<std::string> givenCode)
    : stage(initializationStageFromWire(givenStage)) {
  if (stage != NoteHistoryInitializationStage::unconfirmed && givenCode &&
      codeOfStage(*givenCode, wireName(stage)))
    code = std::move(givenCode);
}

std::string NoteHistoryInitializationObservation::message() const {
  std::string text = "本文の初期化段階: " + std::string(wireName(stage));
  if (code) return text + "（確認コード: " + *code + "）";
  return text + "。原因は確認できていません。";
}

}  // namespace norvale
