#pragma once

#include "app/AppOwners.h"

namespace norvale {

class AppDelegate;

// Test support, never linked into the shipped program: stand-ins for the
// owners a test leaves out. Each does nothing and reports nothing: no coordinator, panel or flow
// ever exists, so every snapshot is absent (the shell shows the feature's empty state), no guarded
// exit is ever pending and no departure is ever blocked. The few answers that are questions about
// the application (whether the note may be left) are answered from the application's real state.
//
// Main thread only, like the delegate they are made for; they hold it by
// reference and live no longer than it.
//
// makeUnbuiltOwners: a stand-in for every owner, each feature named in
// `standingIn`.
AppOwners makeUnbuiltOwners(AppDelegate& delegate);

// `owners` with a stand-in in place of every member left empty (the
// application's composition leaves to the platform what only it can make).
AppOwners withStandIns(AppDelegate& delegate, AppOwners owners);

}  // namespace norvale
