/*
 * Answers the home meeting list from the launch and window state, the account, notes and chat
 * owners, and the delegate operations. It keeps no copy of what it reads: an owner is looked up
 * through parts_ when a call needs it, so that owner must be made by then.
 */
#include "app/composition/AppMeetingListEnvironment.h"

#include <utility>

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/account/flows/AccountFlows.h"

namespace norvale {

AccountSession AppMeetingListEnvironment::account() const {
  return parts_.owners.account->accountState();
}

bool AppMeetingListEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppMeetingListEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppMeetingListEnvironment::sessionUsable() const {
  return parts_.delegate.sessionUsable();
}

void AppMeetingListEnvironment::connectionObservedSuccess() {
  parts_.owners.notes->serviceReachability().connectionObservedSuccess();
}

void AppMeetingListEnvironment::connectionUnavailable(std::exception_ptr error) {
  parts_.owners.notes->serviceReachability().connectionUnavailable(error);
}

NoteDocumentFlows& AppMeetingListEnvironment::notes() {
  return *parts_.owners.notes;
}

void AppMeetingListEnvironment::purgeHomeMemory(bool homeDenied) {
  parts_.owners.account->purgeHomeMemory(homeDenied);
}

void AppMeetingListEnvironment::errorStatus(std::exception_ptr error) {
  parts_.delegate.errorStatus(std::move(error));
}

void AppMeetingListEnvironment::publishShell() {
  // False says that no audio-owned transition stands behind a publish asked for by the list.
  parts_.delegate.publishShell(false);
}

void AppMeetingListEnvironment::forgetHomeChatLayout() {
  // Two separate pieces of chat memory go together here; dropping either call would leave that
  // piece behind.
  ChatFlows& chat = *parts_.owners.chat;
  chat.forgetFailedHomeChatBinding();
  chat.forgetHomeChatLayout();
}

}  // namespace norvale
