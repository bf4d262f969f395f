/*
 * Builds the fakes and keeps a shared pointer to each, so a test can still inspect a pane or
 * coordinator after the presenter lets go of it.
 */
#include "features/chat/rules/FakeChatPaneFactory.h"

#include <stdexcept>

namespace norvale {

std::shared_ptr<ChatHost> FakeChatPaneFactory::makeHost() {
  if (failHost) {
    // Cleared before throwing, so a retry succeeds without the test resetting the flag.
    failHost = false;
    throw std::runtime_error("the chat pane could not be built");
  }
  hosts.push_back(std::make_shared<FakeChatHost>(executor_));
  return hosts.back();
}

std::shared_ptr<ChatCoordinator> FakeChatPaneFactory::makeCoordinator(
    const ChatScope& scope, const std::string&, ChatResume resume,
    ChatCoordinatorClosures closures) {
  coordinators.push_back(
      std::make_shared<FakeChatCoordinator>(scope, std::move(resume), std::move(closures)));
  return coordinators.back();
}

}  // namespace norvale
