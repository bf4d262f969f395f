#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"

namespace norvale {

// A summary editor for tests: every hand-off answers from a script, an
// admission it grants takes the summary slot as the editor's would, and the
// ownership checks answer from public flags (ownsSummary also requires the
// slot to name the admission's operation). Main thread only.
class FakeSummaryEditor final : public SummaryEditor {
 public:
  FakeSummaryEditor();

  bool canPrepareSummaryInput() const override { return canPrepare; }
  Task<SummaryInputReceipt> prepareSummaryInput(std::string operation,
                                                std::function<bool()> isCurrent) override;
  bool ownsSummaryInput(const SummaryInputReceipt&) const override { return ownsInput; }
  Task<std::optional<SummaryAdmission>> acquireSummary(std::string operation) override;
  bool ownsSummary(const SummaryAdmission& admission) const override;
  Task<bool> awaitSummaryReplacement(std::string operation, std::string previousSession,
                                     std::function<bool()> isCurrent) override;
  const std::optional<std::string>& summaryOperation() const override { return operation_; }
  bool releaseSummaryOperation(const std::string& operation) override;
  // Records the wanted state and answers `confirmInhibition` at once.
  void setModalInputInhibited(bool inhibited, bool retry,
                              std::function<void(bool)> completion) override;
  void setModalityFailureHandler(std::function<void()> handler) override {
    modalityFailureHandler = std::move(handler);
  }

  // --- settable state ---
  bool canPrepare = true;
  bool ownsInput = true;
  bool owns = true;
  bool confirmInhibition = true;

  // --- scripted hand-offs (by default: an admission of the asked operation
  // in session "session-1", a replacement shown) ---
  ScriptedAnswer<SummaryInputReceipt> prepare;
  std::optional<SummaryAdmission> admission;  // none: acquireSummary refuses
  ScriptedAnswer<bool> replacement;

  // --- what it was asked ---
  std::vector<std::string> acquired;
  std::vector<std::string> released;
  std::vector<bool> inhibitions;
  std::function<void()> modalityFailureHandler;

 private:
  std::optional<std::string> operation_;
};

}  // namespace norvale
