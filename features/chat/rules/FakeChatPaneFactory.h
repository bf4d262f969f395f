#pragma once

#include <memory>
#include <vector>

#include "base/async/Executor.h"
#include "features/chat/rules/ChatPaneFactory.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/chat/rules/FakeChatHost.h"

namespace norvale {

// Makes fake panes and coordinators and keeps every one it made, newest
// last. `failHost` makes the next pane fail to build; `available` false is a
// build without a chat pane.
//
// Main thread only.
class FakeChatPaneFactory final : public ChatPaneFactory {
 public:
  explicit FakeChatPaneFactory(Executor& executor) : executor_(executor) {}

  bool available_ = true;
  bool failHost = false;
  std::vector<std::shared_ptr<FakeChatHost>> hosts;
  std::vector<std::shared_ptr<FakeChatCoordinator>> coordinators;

  bool available() const override { return available_; }
  std::shared_ptr<ChatHost> makeHost() override;
  std::shared_ptr<ChatCoordinator> makeCoordinator(const ChatScope& scope,
                                                   const std::string& workspaceID,
                                                   ChatResume resume,
                                                   ChatCoordinatorClosures closures) override;

 private:
  Executor& executor_;
};

}  // namespace norvale
