#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/sharing/rules/PublicLinkSnapshot.h"
#include "features/sharing/rules/PublicLinkWire.h"

namespace norvale {

class Executor;

// The public link section of one opening of a note's sharing panel: reads
// who may open the note's link, changes that audience (which also makes a
// link, issues a fresh one or turns link sharing off) and copies the link.
// One operation at a time, each under a ticket. A change whose outcome could
// not be confirmed stays pending (phase unknown) until the very same change,
// same body and idempotency key, is answered, or the service refuses it.
//
// Main thread only. `onUpdate` may re-enter. Replies are outside input and
// pass PublicLinkWire before anything of them is kept.
class PublicLinkCoordinator {
 public:
  // path, method, body, idempotency key, and a check the transport runs
  // before sending (and before every resend); it throws once the
  // operation is stale, and the call then fails with its error.
  using Call = std::function<Task<nlohmann::json>(
      std::string path, std::string method, std::optional<nlohmann::json> body,
      std::optional<std::string> key, std::function<void()> beforeDispatch)>;
  // Puts the link on the clipboard; false when that failed.
  using Copy = std::function<bool(const std::string& url)>;

  // `linkOrigins`: the origins a share link of this session may start with.
  PublicLinkCoordinator(Executor& executor, std::string meetingID,
                        std::vector<std::string> linkOrigins, std::function<bool()> canAct,
                        Call call, Copy copy);
  ~PublicLinkCoordinator();
  PublicLinkCoordinator(const PublicLinkCoordinator&) = delete;
  PublicLinkCoordinator& operator=(const PublicLinkCoordinator&) = delete;

  void load();
  void change(PublicLinkAudience audience);
  void retry();
  void copyLink();
  void close();

  std::function<void(const PublicLinkSnapshot&)> onUpdate;
  const PublicLinkSnapshot& snapshot() const { return snapshot_; }
  const std::optional<PublicLinkState>& state() const { return state_; }
  const std::optional<PublicLinkIntent>& pending() const { return pending_; }
  bool inFlight() const { return operationID_.has_value(); }

 private:
  std::optional<std::string> begin(PublicLinkSnapshot::Phase phase);
  bool owns(const std::string& ticket) const;
  void finish(const std::string& ticket);
  std::function<void()> check(const std::string& ticket);
  void publish();
  void submit();
  Task<void> read(std::string ticket);
  Task<void> send(std::string ticket, PublicLinkIntent intent);
  void adopt(PublicLinkState state);
  std::string currentNotice() const;
  void failed(std::exception_ptr error, bool writing);

  std::string meetingID_;
  std::vector<std::string> linkOrigins_;
  std::function<bool()> canAct_;
  Call call_;
  Copy copy_;
  bool alive_ = true;
  std::optional<std::string> operationID_;
  std::optional<PublicLinkState> state_;
  std::optional<PublicLinkIntent> pending_;
  PublicLinkSnapshot snapshot_;
  TaskHandle task_;
  TaskScope tasks_;
  // Last: the checks it hands out turn inert before any other member goes.
  WeakPtrFactory<PublicLinkCoordinator> weakFactory_{this};
};

}  // namespace norvale
