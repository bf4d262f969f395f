#pragma once

#include <memory>
#include <string>

#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatCoordinatorClosures.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatResume.h"
#include "features/chat/rules/ChatScope.h"

namespace norvale {

// Builds the chat panes and their coordinators. A build without a chat pane
// answers `available()` false and makes nothing; callers then stop without a
// failure of their own.
//
// Main thread only.
class ChatPaneFactory {
 public:
  virtual ~ChatPaneFactory() = default;

  virtual bool available() const = 0;
  // A new pane; throws when it cannot be built.
  virtual std::shared_ptr<ChatHost> makeHost() = 0;
  virtual std::shared_ptr<ChatCoordinator> makeCoordinator(const ChatScope& scope,
                                                           const std::string& workspaceID,
                                                           ChatResume resume,
                                                           ChatCoordinatorClosures closures) = 0;
};

}  // namespace norvale
