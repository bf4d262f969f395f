/*
 * Makes the recording owner around the delegate's audio service, or returns null when the delegate
 * has no such service.
 */
#include "NorvaleJP/recording/RecordingOwnerFactory.h"

#include "NorvaleJP/app/AppDelegate.h"
#include "NorvaleJP/recordingowner/RecordingOwner.h"

namespace norvale {

std::shared_ptr<RecordingFlows> makeRecordingOwner(AppDelegate& delegate) {
  if (!delegate.services().audio) return nullptr;
  return std::make_shared<RecordingOwner>(delegate, delegate.services().audio);
}

}  // namespace norvale
