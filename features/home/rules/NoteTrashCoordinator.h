#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/home/rules/NoteTrashHost.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class Executor;

// One opening of the trash panel: moves the notes of a frozen selection to
// the trash, or brings one trashed note back. Notes go strictly one after
// another, each as read (may the user still manage it, which version),
// lifecycle write under an idempotency key, confirming read. A write whose
// outcome is unknown keeps its request and key; nothing else is sent until
// the user reconciles, which sends exactly the same request again.
//
// Main thread only; its tasks live in its own scope and resume on the main
// thread. A result whose generation or key moved on, or that arrives after
// invalidate() or while the host says it is not authorised, is dropped. The
// coordinator owns its host and calls it no more once invalidated.
class NoteTrashCoordinator {
 public:
  using QueryItems = ServiceQuery;
  // path, method, body, idempotency key, query -> the reply object. Throws
  // HTTPFailure for a refusal, a transport error otherwise.
  using Call = ServiceCall;

  // `notes`: 1 ... 1000 ids for a trash, exactly one for a restore (else
  // std::invalid_argument). Takes the next epoch of the process-wide counter.
  NoteTrashCoordinator(Executor& executor, std::string workspace, std::vector<std::string> notes,
                       bool restore, std::unique_ptr<NoteTrashHost> host, Call call);
  ~NoteTrashCoordinator();
  NoteTrashCoordinator(const NoteTrashCoordinator&) = delete;
  NoteTrashCoordinator& operator=(const NoteTrashCoordinator&) = delete;

  // Begins with the first unfinished note.
  void start();
  // A panel command; anything the wire refuses, or with another epoch or
  // revision, is ignored.
  void handle(std::string_view action, const nlohmann::json& payload);
  // The "noteTrashAction" slot, or nothing once invalidated or unauthorised.
  std::optional<nlohmann::json> snapshot() const;
  // While true, tearing the panel down would lose track of a write that may
  // have happened.
  bool hasPending() const;
  // The user tried to leave while the panel is open: says what to do first.
  void departureBlocked();
  // Ends the coordinator for good: nothing later changes state or calls out.
  void invalidate();

  // What the opening does to its notes; the slot and the write name it
  // "TRASH" or "RESTORE".
  enum class Operation { trash, restore };

  // Where the write stands; the slot writes it as "LOADING", "ERROR",
  // "SAVING", "REFRESH", "UNKNOWN" or "DONE".
  enum class Phase { loading, error, saving, refresh, unknown, done };

  std::int64_t epoch() const { return epoch_; }
  std::int64_t revision() const { return revision_; }
  Phase phase() const { return phase_; }
  const std::string& message() const { return message_; }
  // The user gave up confirming a write that may have been applied.
  bool abandoned() const { return abandoned_; }
  std::size_t completed() const { return completed_; }

 private:
  struct Intent {
    std::string id;
    std::string key;
    nlohmann::json body() const;
    Operation operation;
    std::int64_t expected = 0;
  };

  bool acting() const;
  void signal();
  std::string label() const;
  std::string prefix() const;
  const char* target() const;
  const char* source() const;
  std::string failure(std::exception_ptr error, std::string_view stage) const;
  std::pair<std::int64_t, std::string> metadata(const nlohmann::json& reply,
                                                const std::string& id) const;
  std::int64_t checkLifecycle(const nlohmann::json& reply, const Intent& intent) const;

  void prepare();
  void submit();
  void confirm();
  void complete(const std::string& id);
  void abandon();
  Task<void> read(std::string id, std::int64_t generation);
  Task<void> write(Intent intent);
  Task<void> confirmRead(Intent intent, std::int64_t generation, std::int64_t acknowledged);

  static std::int64_t epochCounter;

  std::string workspace_;
  std::vector<std::string> notes_;
  Operation operation_;
  std::unique_ptr<NoteTrashHost> host_;
  Call call_;
  std::int64_t epoch_;
  std::int64_t revision_ = 1;
  bool alive_ = true;
  std::int64_t generation_ = 0;
  Phase phase_ = Phase::loading;
  std::string message_;
  std::size_t completed_ = 0;
  std::optional<Intent> intent_;
  std::optional<std::string> uncertainKey_;
  std::optional<std::int64_t> acknowledgedVersion_;
  // The first abandon command only asks for confirmation; the second closes.
  bool abandonArmed_ = false;
  bool abandoned_ = false;
  TaskHandle task_;
  TaskScope scope_;
};

}  // namespace norvale
