#pragma once

#include <cstdint>

namespace norvale {

// What the note editor page has reported of its local draft: the newest
// local revision it reported and the newest one known to be saved. Both only
// grow. The revisions come from admitted page frames; the host decides when
// they are trusted enough to pass. A plain value kept per bound document by
// the editor pane host on the main thread; no I/O, no timing.
class EditorDraftState {
 public:
  std::int64_t latestRevision() const { return latestRevision_; }
  std::int64_t cleanRevision() const { return cleanRevision_; }

  // True while the page holds edits newer than the last saved revision.
  bool hasChanges() const { return cleanRevision_ < latestRevision_; }

  // The page reported `revision` (SELECTION and the like).
  void observe(std::int64_t revision);
  // `revision` has been saved.
  void committed(std::int64_t revision);

  // Takes the page's DRAFT_CLEAN report against the note's current revision
  // and order version. `idle` is true only while the editor is writable and
  // nothing (save, transfer, snapshot, text composition) is outstanding.
  // Returns false and changes nothing when the report is not idle, older
  // than what is known, or made against another base.
  bool acceptClean(std::int64_t localRevision, std::int64_t baseRevision,
                   std::int64_t baseOrderVersion, std::int64_t currentRevision,
                   std::int64_t currentOrderVersion, bool idle);

 private:
  std::int64_t latestRevision_ = 0;
  std::int64_t cleanRevision_ = 0;
};

}  // namespace norvale
