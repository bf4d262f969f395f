#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class APIClient;

// What the application lifecycle asks of the account, login and workspace
// flows. Main thread only; every call returns at once unless it says
// otherwise and never throws.
class AccountFlows {
 public:
  virtual ~AccountFlows() = default;

  enum class SessionContextField { api, userID, workspace };

  // `api`, `userID` or `workspace` changed (really: a new value): retire what
  // belonged to the old one before anything else reads the new values.
  virtual void sessionContextChanged(SessionContextField field) = 0;
  // Observe the client in `api`, then apply its current state once.
  virtual void observeSession() = 0;
  virtual void sessionChanged() = 0;
  virtual void setSharingEnabled(bool enabled) = 0;
  // Restores the stored production login; may leave a client in
  // `restoringClient`. Never throws.
  virtual Task<void> restoreProductionLogin() = 0;
  // The two hand-offs of a signed-in client (active, or refreshing its
  // tokens): each answers whether it took the client. One that refused changed
  // nothing of the session, and the caller ends the client.
  virtual bool beginWorkspaceResolution(std::shared_ptr<APIClient> client, std::string actor,
                                        std::int64_t generation, bool allowInvitationResume) = 0;
  virtual bool adoptAuthenticatedClient(std::shared_ptr<APIClient> client, std::string actor,
                                        std::string workspace) = 0;
  virtual void showLogin() = 0;
  virtual void signOut() = 0;
  virtual void showPilotManagement() = 0;
  virtual void cancelLogin() = 0;
  // Closes the meeting guide and the audio onboarding.
  virtual void closeMeetingGuide() = 0;
  virtual void presentLaunchSheetIfReady() = 0;
  // Title autosaves are the note documents' work, retired through here at
  // sign-out and quit.
  virtual void retireNoteTitleDrafts() = 0;
  // Forgets the retained home list and home chat (as refused when `denied`).
  virtual void purgeHomeMemory(bool denied) = 0;
};

}  // namespace norvale
