#pragma once

#include <memory>
#include <string>

#include "base/async/Executor.h"
#include "features/chat/host/ChatPanePlatform.h"
#include "features/chat/rules/ChatPaneFactory.h"

namespace norvale {

class WebViewFactory;

// Builds the chat panes on the web views of `webViews` in the card the
// platform places, and their coordinators over the service. Without a
// platform (a build or a test with no window) it is not available and makes
// nothing. Main thread only; the executor and the factory outlive it.
class ServiceChatPaneFactory final : public ChatPaneFactory {
 public:
  ServiceChatPaneFactory(Executor& main, WebViewFactory& webViews,
                         std::shared_ptr<ChatPanePlatform> platform);

  bool available() const override { return platform_ != nullptr; }
  std::shared_ptr<ChatHost> makeHost() override;
  std::shared_ptr<ChatCoordinator> makeCoordinator(const ChatScope& scope,
                                                   const std::string& workspaceID,
                                                   ChatResume resume,
                                                   ChatCoordinatorClosures closures) override;

 private:
  Executor& main_;
  WebViewFactory& webViews_;
  std::shared_ptr<ChatPanePlatform> platform_;
};

}  // namespace norvale
