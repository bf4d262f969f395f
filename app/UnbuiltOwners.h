// Not built yet: the stand-ins below answer for the features this build does not have.
#pragma once

#include "app/AppOwners.h"

namespace norvale {

class AppDelegate;

// The stand-ins of the features this build does not have yet. Each does
// nothing and reports nothing: no coordinator, panel or flow ever exists, so
// every snapshot is absent (the shell shows the feature's empty state), no
// guarded exit is ever pending and no departure is ever blocked. The few
// answers that are questions about the application (whether the note may be
// left) are answered from the application's real state. A feature's issue
// replaces its member of AppOwners with the real owner.
//
// Main thread only, like the delegate they are made for; they hold it by
// reference and live no longer than it.
AppOwners makeUnbuiltOwners(AppDelegate& delegate);

}  // namespace norvale
