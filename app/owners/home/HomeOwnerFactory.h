#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
class HomeFlows;

// The home owner of this build (NorvaleJP/homeowner makes it). Made once,
// for the delegate it is given, and lives no longer than it.
std::shared_ptr<HomeFlows> makeHomeOwner(AppDelegate& delegate);

}  // namespace norvale
