#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/async/Task.h"
#include "features/account/flows/AccountState.h"

namespace norvale {

class APIClient;
namespace crypto {
class UUID;
}

// What the application lifecycle asks of the account, login and workspace
// flows. Main thread only; every call returns at once unless it says
// otherwise and never throws.
//
// The account state is changed by the named steps below, which every
// implementation shares, so the owner and its stand-ins change it alike.
class AccountFlows {
 public:
  virtual ~AccountFlows() = default;

  enum class SessionContextField { api, userID, workspace };

  // --- the account state ---
  virtual const AccountState& accountState() const = 0;
  // A new client, user or workspace: a value equal to the present one changes
  // nothing; a new one is kept and then sessionContextChanged retires what
  // belonged to the old one.
  void setAPI(std::shared_ptr<APIClient> api) {
    if (api == ownAccountState().api) return;
    ownAccountState().api = std::move(api);
    sessionContextChanged(SessionContextField::api);
  }
  void setUserID(std::string userID) {
    if (userID == ownAccountState().userID) return;
    ownAccountState().userID = std::move(userID);
    sessionContextChanged(SessionContextField::userID);
  }
  void setWorkspace(std::string workspace) {
    if (workspace == ownAccountState().workspace) return;
    ownAccountState().workspace = std::move(workspace);
    sessionContextChanged(SessionContextField::workspace);
  }
  // Where a client made at launch keeps its tokens.
  void setCredentialStorage(std::string storage) {
    ownAccountState().credentialStorage = std::move(storage);
  }
  // The session line the shell shows.
  void setSessionStatus(std::string status) { ownAccountState().sessionStatus = std::move(status); }
  // The client restored at start, handed to whoever adopts it: the state no
  // longer holds it.
  std::shared_ptr<APIClient> takeRestoringClient() {
    return std::exchange(ownAccountState().restoringClient, nullptr);
  }
  // Quitting: the restored client no one adopted is ended and dropped.
  void closeRestoringClient();
  // Quitting: a sign-out's way back to the login is not taken.
  void cancelLogoutReturn() { ownAccountState().logoutReturn.cancel(); }
  // The launch cover went: no login sheet waits for it any more.
  void forgetLaunchSheet() { ownAccountState().launchSheetPending = false; }
  // The profile the settings saved for `actor` becomes the account's.
  void acceptSavedProfile(const nlohmann::json& saved, const crypto::UUID& actor);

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

 protected:
  // The state the steps above change.
  virtual AccountState& ownAccountState() = 0;

 private:
  // Test support (AccountStateForTesting.h) sets the state up directly.
  friend AccountState& accountStateForTesting(AccountFlows& flows);
};

}  // namespace norvale
