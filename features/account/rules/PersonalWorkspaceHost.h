#pragma once

#include <string>

namespace norvale {

// What a personal workspace resolution asks of the stage that runs it. Main
// thread only; the calls may re-enter the coordinator (close() included).
class PersonalWorkspaceHost {
 public:
  virtual ~PersonalWorkspaceHost() = default;

  // Whether the stage may still act: while false nothing starts and a reply
  // changes nothing.
  virtual bool workspaceStageCurrent() const = 0;
  // The busy flag, the message or the outcome changed.
  virtual void workspaceChanged() = 0;
  // The personal workspace was found; called at most once.
  virtual void workspaceResolved(const std::string& workspace) = 0;
};

}  // namespace norvale
