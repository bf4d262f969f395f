#pragma once

#include "features/shell/host/ShellSlotWires.h"

namespace norvale {

// The shell state's slot checks bound to the feature validators that exist
// in this build: the local backend projection, the connection and note
// recovery slots with the notices' clearance, recipe ids, the note folder
// panel and the folder navigation. The checks of
// features not built yet stay unset, so their slots pass only when absent or
// null. Any thread.
ShellSlotWires boundShellSlotWires();

}  // namespace norvale
