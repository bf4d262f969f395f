#include "app/composition/AppMeetingListEnvironment.h"

#include <utility>

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/chat/flows/ChatState.h"

namespace norvale {

bool AppMeetingListEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppMeetingListEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppMeetingListEnvironment::sessionUsable() const {
  return parts_.delegate.sessionUsable();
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
  parts_.delegate.publishShell(false);
}

void AppMeetingListEnvironment::forgetHomeChatLayout() {
  ChatState& chat = parts_.chat;
  chat.homeChatFailedBinding.reset();
  chat.homeChatSidebar = false;
  chat.homeChatObscured = false;
  chat.homeChatLayoutEpoch.reset();
}

}  // namespace norvale
