#pragma once

#include <memory>
#include <utility>

#include "app/AppHomeEnvironments.h"
#include "app/owners/chat/ChatOwner.h"
#include "app/owners/home/HomeNoteSelection.h"
#include "app/owners/home/HomeOwner.h"

namespace norvale {

// The home owner with a chat owner of its own over the note selection they
// share, as the application composes them; the chat owner is the home
// owner's alone (the delegate's chat flows stay whatever the test made).
inline std::shared_ptr<HomeOwner> homeOwnerWithChatForTesting(AppDelegate& delegate) {
  auto selection = std::make_shared<HomeNoteSelection>(delegate);
  auto chat = std::make_shared<ChatOwner>(
      delegate, std::shared_ptr<SelectedNoteSelection>(selection, &selection->selection()));
  return std::make_shared<HomeOwner>(delegate, std::move(selection), std::move(chat),
                                     makeHomeOwnerEnvironments(delegate));
}

}  // namespace norvale
