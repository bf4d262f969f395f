/*
 * Plays the holder of a single summary slot. acquireSummary fills `operation_`, ownsSummary
 * compares an admission with it, and releaseSummaryOperation empties it, after which another
 * acquire can be granted.
 */
#include "features/notes/editor/host/FakeSummaryEditor.h"

namespace norvale {

FakeSummaryEditor::FakeSummaryEditor() {
  admission = SummaryAdmission{"", "session-1", 1, 0};
  replacement.answer(true);
}

Task<SummaryInputReceipt> FakeSummaryEditor::prepareSummaryInput(std::string,
                                                                 std::function<bool()>) {
  return prepare.run();
}

Task<std::optional<SummaryAdmission>> FakeSummaryEditor::acquireSummary(std::string operation) {
  acquired.push_back(operation);
  // The request is already in `acquired`, so that list counts refused attempts too. A held slot
  // refuses even the operation that holds it.
  if (!admission || operation_) co_return std::nullopt;
  SummaryAdmission granted = *admission;
  granted.operation = operation;
  operation_ = operation;
  co_return granted;
}

bool FakeSummaryEditor::ownsSummary(const SummaryAdmission& value) const {
  return owns && operation_ == value.operation;
}

Task<bool> FakeSummaryEditor::awaitSummaryReplacement(std::string, std::string,
                                                      std::function<bool()>) {
  return replacement.run();
}

bool FakeSummaryEditor::releaseSummaryOperation(const std::string& operation) {
  // A release that does not match the held operation, such as a second one, returns false and is
  // not recorded.
  if (operation_ != operation) return false;
  operation_.reset();
  released.push_back(operation);
  return true;
}

void FakeSummaryEditor::setModalInputInhibited(bool inhibited, bool,
                                               std::function<void(bool)> completion) {
  inhibitions.push_back(inhibited);
  if (completion) completion(confirmInhibition);
}

}  // namespace norvale
