#pragma once

#include <cstdint>

namespace norvale {

class NoteDocumentEnvironment;
class NoteDocumentOwner;
struct NoteHistoryComparisonProof;
struct NoteSaveRecoveryOwner;

// The application's side of a history comparison: starts one when the
// editor proves that a newer revision could not enter its undo history,
// answers whether it is still current and whether the editor may be
// touched, reads and installs the latest body, and asks the user before the
// history is ended.
//
// Main thread. Closures and callbacks hold the environment weakly and act only
// while the slot still holds their coordinator.
class HistoryComparisonGlue {
 public:
  HistoryComparisonGlue(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  void beginHistoryComparison(const NoteHistoryComparisonProof& proof, std::uint64_t source);
  bool historyComparisonCurrent(const NoteSaveRecoveryOwner& owner,
                                const NoteHistoryComparisonProof& proof);
  bool historyComparisonReady(const NoteSaveRecoveryOwner& owner,
                              const NoteHistoryComparisonProof& proof);
  void retireHistoryComparison();
  bool historyComparisonConfirmed();

 private:
  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
};

}  // namespace norvale
