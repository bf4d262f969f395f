#pragma once

namespace norvale {

// What the history comparison's hand-off asks of the editor host it
// belongs to. Main thread only.
class EditorHistoryComparisonHost {
 public:
  virtual ~EditorHistoryComparisonHost() = default;

  // The session may take a recovered or replaced document: bound, ready,
  // applied, writable and not stopped by a remote failure.
  virtual bool writableRecoveryOwner() const = 0;
};

}  // namespace norvale
