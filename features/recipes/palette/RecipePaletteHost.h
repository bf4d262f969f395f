#pragma once

#include <functional>
#include <memory>
#include <string>

namespace norvale {

class ChatCoordinator;
class ChatScope;

// What the recipes screen asks of the application that shows it: whether it
// still belongs to the signed-in session and workspace, who hears that its
// state changed, the chat a run goes through and where a run's answer is
// shown. The coordinator owns its host; a host that reaches things the
// coordinator may outlive checks them itself. Main thread only.
class RecipePaletteHost {
 public:
  virtual ~RecipePaletteHost() = default;

  // False once the coordinator no longer belongs to the current session.
  virtual bool authorized() const = 0;
  // The published state may have changed. May re-enter the coordinator.
  virtual void paletteChanged() = 0;
  // The chat a run is sent through and answered in; `canAct` answers false
  // once the palette can no longer act. None: no run starts.
  virtual std::shared_ptr<ChatCoordinator> makeChat(const ChatScope& scope,
                                                    std::function<bool()> canAct) = 0;
  // A run's answer is there: show the chat that holds it.
  virtual void presentResult(const std::string& ticket, std::shared_ptr<ChatCoordinator> chat) = 0;
};

}  // namespace norvale
