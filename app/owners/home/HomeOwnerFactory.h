#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
class ChatOwner;
class HomeFlows;
class HomeNoteSelection;
struct HomeOwnerEnvironments;

// The home owner of this build (NorvaleJP/homeowner makes it), over the
// home list's note selection it shares with `chat`, the chat owner it hands
// the home's chat to, its parts reaching the application through
// `environments`. Made once, for the delegate it is given, and lives no
// longer than it.
std::shared_ptr<HomeFlows> makeHomeOwner(AppDelegate& delegate,
                                         std::shared_ptr<HomeNoteSelection> selection,
                                         std::shared_ptr<ChatOwner> chat,
                                         HomeOwnerEnvironments environments);

}  // namespace norvale
