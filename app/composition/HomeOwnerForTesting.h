#pragma once

#include <memory>

#include "app/AppOwners.h"
#include "features/home/glue/HomeOwner.h"

namespace norvale {

// The home owner with a chat owner of its own over the note selection they
// share, as the application composes them; the chat owner is the home
// owner's alone (the delegate's chat flows stay whatever the test made).
inline std::shared_ptr<HomeOwner> homeOwnerWithChatForTesting(AppDelegate& delegate,
                                                              const AppOwners& owners) {
  return makeHomeAndChatOwners(delegate, owners).home;
}

}  // namespace norvale
