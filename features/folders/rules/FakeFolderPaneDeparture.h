#pragma once

#include "features/folders/rules/FolderPaneDeparture.h"

namespace norvale {

// The open folder's documents as a test sets them: they let the pane go
// unless the test says they hold it.
class FakeFolderPaneDeparture final : public FolderPaneDeparture {
 public:
  bool documentsLeave = true;
  bool documentsCanLeave(const FolderPaneCoordinator&) const override { return documentsLeave; }
};

}  // namespace norvale
