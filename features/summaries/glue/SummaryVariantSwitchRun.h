#pragma once

#include <memory>
#include <string>

#include "base/check/WeakPtr.h"

namespace norvale {

class SummaryVariantsEnvironment;
class SummaryVariantsOwner;

// Switches the open note to a saved summary variant: under the editor's
// summary hand-off (its input proven saved, then its summary slot given to
// this operation, the shell page made inert) it asks the service to select
// the variant and reloads the note's summary document into the editor.
//
// The select is replayable: the switch record (key, template, expected
// revision and order version) is stored on the owner before the request
// leaves, and kept after any failure that may have reached the service, so
// choosing the same variant again sends the identical request; a switch
// refused for good, or never sent, is dropped.
//
// Shares the recording's summary operation slot with the end-of-recording
// summary, so only one of them runs. Main thread only; the task holds the
// environment and the owner weakly and drops whatever went stale.
class SummaryVariantSwitchRun {
 public:
  SummaryVariantSwitchRun() = delete;

  // Returns at once; nothing happens unless the owner allows a switch now.
  static void start(SummaryVariantsEnvironment& environment, WeakPtr<SummaryVariantsOwner> owner,
                    std::string templateID);
};

}  // namespace norvale
