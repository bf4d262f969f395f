/*
 * Makes chat hosts from the platform's page folder and window, and coordinators from the caller's
 * scope, resume state and closures. Hosts from one factory share its window, executor and web view
 * factory.
 */
#include "features/chat/host/ServiceChatPaneFactory.h"

#include <utility>

#include "features/chat/host/ChatPaneHost.h"
#include "features/chat/rules/ServiceChatCoordinator.h"

namespace norvale {

ServiceChatPaneFactory::ServiceChatPaneFactory(Executor& main, WebViewFactory& webViews,
                                               std::shared_ptr<ChatPanePlatform> platform)
    : main_(main), webViews_(webViews), platform_(std::move(platform)) {}

std::shared_ptr<ChatHost> ServiceChatPaneFactory::makeHost() {
  // The lines below dereference the platform, so without one the caller gets null, in step with
  // available().
  if (!platform_) return nullptr;
  ChatPaneHostEnvironment environment;
  // Only addresses are handed over, so both objects must outlive the host's use of them, too.
  environment.webViews = &webViews_;
  environment.executor = &main_;
  environment.packagedRoot = platform_->resources;
  environment.window = platform_->window;
  return std::make_shared<ChatPaneHost>(std::move(environment));
}

std::shared_ptr<ChatCoordinator> ServiceChatPaneFactory::makeCoordinator(
    const ChatScope& scope, const std::string& workspaceID, ChatResume resume,
    ChatCoordinatorClosures closures) {
  return ServiceChatCoordinator::make(main_, scope, workspaceID, std::move(resume),
                                      std::move(closures));
}

}  // namespace norvale
