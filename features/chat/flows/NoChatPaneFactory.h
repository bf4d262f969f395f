#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "features/chat/rules/ChatPaneFactory.h"

namespace norvale {

// The chat pane factory of a build without the chat pane: nothing is ever
// made, so no chat opens, no coordinator runs and no failure is recorded;
// the presenter logs the user's request once per run instead.
class NoChatPaneFactory final : public ChatPaneFactory {
 public:
  bool available() const override { return false; }
  std::shared_ptr<ChatHost> makeHost() override { return nullptr; }
  std::shared_ptr<ChatCoordinator> makeCoordinator(const ChatScope&, const std::string&, ChatResume,
                                                   ChatCoordinatorClosures) override {
    throw std::logic_error("this build has no chat coordinator");
  }
};

}  // namespace norvale
