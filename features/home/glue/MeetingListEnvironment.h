#pragma once

#include <exception>

#include "features/account/flows/AccountSession.h"

namespace norvale {

class Executor;
class NoteDocumentFlows;

// What the paged home meeting list needs of the application. Implemented by
// the composition; main thread only.
class MeetingListEnvironment {
 public:
  virtual ~MeetingListEnvironment() = default;

  virtual Executor& executor() = 0;
  // The session the list is read under: its client, user and workspace.
  virtual AccountSession account() const = 0;
  // The session's server reachability hears of each read's outcome (nothing
  // while no connection is watched).
  virtual void connectionObservedSuccess() = 0;
  virtual void connectionUnavailable(std::exception_ptr error) = 0;
  virtual bool terminating() const = 0;
  virtual bool shellOperational() const = 0;
  virtual bool sessionUsable() const = 0;
  // The home chat's layout and failed binding are forgotten with the home
  // owner they were kept for.
  virtual void forgetHomeChatLayout() = 0;
  // The open note: whether its access protects it from a refusal of the
  // list, and the recovery a failed list read starts.
  virtual NoteDocumentFlows& notes() = 0;
  // The account forgets what it kept of the home list.
  virtual void purgeHomeMemory(bool homeDenied) = 0;
  virtual void errorStatus(std::exception_ptr error) = 0;
  virtual void publishShell() = 0;
};

}  // namespace norvale
