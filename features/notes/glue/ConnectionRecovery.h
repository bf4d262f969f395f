#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "features/notes/flows/ServiceReachability.h"
#include "features/session/rules/DelegateRecords.h"

namespace norvale {

class ConnectionLifecycleCoordinator;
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
// Owns the tracker and the session it watches, and answers the rest of the
// application's ServiceReachability through them.
//
// Main thread. The tracker's handlers hold the environment weakly and act only
// while their tracker and binding are still the current ones.
class ConnectionRecovery final : public ServiceReachability {
 public:
  ConnectionRecovery(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);
  ~ConnectionRecovery() override;
  ConnectionRecovery(const ConnectionRecovery&) = delete;
  ConnectionRecovery& operator=(const ConnectionRecovery&) = delete;

  // --- ServiceReachability ---
  nlohmann::json connectionSnapshot() const override;
  std::optional<ConnectionNumber> connectionNumber() const override;
  void retryConnection(std::int64_t epoch) override;
  void connectionObservedSuccess() override;
  void connectionUnavailable(std::exception_ptr error) override;

  // The tracker bound now; none until prepareConnectionRecovery bound one.
  ConnectionLifecycleCoordinator* tracker() const { return lifecycle_.get(); }
  const std::optional<ConnectionBinding>& binding() const { return binding_; }

  void prepareConnectionRecovery();
  void retireConnectionTracker();
  std::optional<NoteSaveEnvelope> currentPendingNoteSaveEnvelope();
  std::optional<NoteSaveRecoveryOwner> protectedNoteReadOwner();
  void pendingBackgroundReadFailure(std::exception_ptr error, std::string_view operation);
  void clearMeetingAccess();
  // A transport failure of a recovery read: the tracker turns unavailable.
  void readFailure(std::exception_ptr error);

 private:
  // `lifecycle_` is the tracker numbered `tracker_`; its handlers carry
  // their number.
  bool trackerCurrent(std::uint64_t tracker) const;

  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
  // The session's reachability tracker and the session it watches.
  std::unique_ptr<ConnectionLifecycleCoordinator> lifecycle_;
  std::optional<ConnectionBinding> binding_;
  std::uint64_t tracker_ = 0;
};

}  // namespace norvale
