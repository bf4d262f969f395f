#pragma once

#include "app/owners/home/HomeOwnerEnvironments.h"

namespace norvale {

class AppDelegate;

// The application delegate as the home owner's parts see it. Main thread
// only; each holds the delegate by reference and lives no longer than it.
HomeOwnerEnvironments makeHomeOwnerEnvironments(AppDelegate& delegate);

}  // namespace norvale
