#include "features/notes/document/rules/NoteHistoryInitializationObservation.h"

#include <array>
#include <string_view>
#include <utility>

namespace norvale {

namespace {

constexpr std::array<std::string_view, 4> kStages = {"STARTING", "NAVIGATION_FINISHED", "READY",
                                                     "APPLIED"};
constexpr std::array<std::string_view, 7> kFailures = {
    "TIMEOUT",           "BRIDGE_FAILED",      "BOOTSTRAP_FAILED",
    "NAVIGATION_FAILED", "PROCESS_TERMINATED", "NAVIGATION_REJECTED",
    "COMMIT_REJECTED"};

bool knownStage(std::string_view stage) {
  for (std::string_view known : kStages) {
    if (stage == known) return true;
  }
  return false;
}

bool codeOfStage(std::string_view code, std::string_view stage) {
  for (std::string_view failure : kFailures) {
    if (code == "EDITOR." + std::string(stage) + "." + std::string(failure)) return true;
  }
  return false;
}

}  // namespace

NoteHistoryInitializationObservation::NoteHistoryInitializationObservation(
    std::string givenStage, std::optional<std::string> givenCode) {
  if (knownStage(givenStage)) {
    if (givenCode && codeOfStage(*givenCode, givenStage)) code = std::move(givenCode);
    stage = std::move(givenStage);
  } else {
    stage = "UNCONFIRMED";
  }
}

std::string NoteHistoryInitializationObservation::message() const {
  std::string text = "本文の初期化段階: " + stage;
  if (code) return text + "（確認コード: " + *code + "）";
  return text + "。原因は確認できていません。";
}

}  // namespace norvale
