#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/account/rules/AccountProjection.h"
#include "features/account/rules/LogoutReturnPolicy.h"

namespace norvale {

class APIClient;

// The application's session, login and workspace state, with the starting
// values of a fresh process. The account flows replace the client and the
// ids; a change of `api`, `userID` or `workspace` goes through
// AccountFlows::sessionContextChanged before anything else reads it. Plain
// fields; main thread.
struct AccountState {
  std::shared_ptr<APIClient> api;
  AccountProjection accountProjection;
  std::string userID;  // a lower-case UUID or ""
  std::string workspace;
  std::string credentialStorage = "keychain";
  std::shared_ptr<APIClient> restoringClient;  // restored at start, until adopted or dropped
  std::shared_ptr<APIClient> workspaceClient;  // its personal workspace is being resolved
  std::int64_t loginGeneration = 0;
  LogoutReturnPolicy logoutReturn;
  std::string sessionStatus = "未接続";
  // The last seen trial-access flag of the adopted client.
  bool fixedPilotActive = false;
  // The client whose profile `accountProjection` belongs to (its serial).
  std::optional<std::uint64_t> accountClientSerial;
  // A sign-out from the access stage is running.
  bool workspaceLogoutPending = false;
  bool meetingGuideShown = false;     // the meeting guide is presented
  bool onboardingAudioShown = false;  // the audio onboarding is presented
  bool loginPanelShown = false;
  bool launchSheetPending = false;  // a login sheet waits for the launch cover
};

}  // namespace norvale
