#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

namespace norvale {

class NoteDocumentEnvironment;
class NoteDocumentOwner;
class NoteSaveEnvelope;
struct NoteSaveRecoveryOwner;

// The note screen's answers to an unreachable service and to lost access:
// keeps one reachability tracker bound to the signed-in session, user and
// workspace; reports failed background reads while an unconfirmed save or
// a history comparison protects the open note; and closes everything of a
// note whose access was lost.
//
// Main thread. The tracker's handlers hold the environment weakly and act only
// while their tracker and binding are still the current ones.
class ConnectionRecovery {
 public:
  ConnectionRecovery(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  void prepareConnectionRecovery();
  void retireConnectionTracker();
  std::optional<NoteSaveEnvelope> currentPendingNoteSaveEnvelope();
  std::optional<NoteSaveRecoveryOwner> protectedNoteReadOwner();
  void pendingBackgroundReadFailure(std::exception_ptr error, std::string_view operation);
  void clearMeetingAccess();
  // A transport failure of a recovery read: the tracker turns unavailable.
  void readFailure(std::exception_ptr error);

 private:
  // The tracker in the environment's connectionLifecycle() is the one numbered
  // `tracker_`; its handlers carry their number.
  bool trackerCurrent(std::uint64_t tracker) const;

  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
  std::uint64_t tracker_ = 0;
};

}  // namespace norvale
