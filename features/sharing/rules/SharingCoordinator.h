#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/session/http/ServiceCall.h"
#include "features/sharing/rules/SharedGrant.h"
#include "features/sharing/rules/SharingSnapshot.h"

namespace norvale {

class Executor;

// The people half of one opening of a note's sharing panel: lists the
// note's direct shares or the people a search finds (20 a page), proposes
// the picked person's role and capabilities, and saves or revokes that
// person's direct grant. An unconfirmed save keeps its body and key, so that
// saving the same content again lets the service recognise the repetition.
//
// Main thread only. Each exchange carries the generation it started under
// and is dropped once the generation moved, the coordinator closed or
// `canAct` turned false. `onUpdate` may re-enter (the view it renders into
// does not call back while rendering). Replies are outside input: every
// member is checked before anything of them is shown.
class SharingCoordinator {
 public:
  // The listing's query travels in the path, so the query argument stays
  // empty.
  using Call = ServiceCall;

  static constexpr std::size_t kPageSize = 20;
  static constexpr std::size_t kMaxQueryCharacters = 320;
  static constexpr std::size_t kMaxGrants = 1000;
  static constexpr std::size_t kMaxLabelScalars = 200;
  static constexpr std::size_t kMaxCursorCharacters = 4096;
  static constexpr std::int64_t kDebounceMilliseconds = 300;

  SharingCoordinator(Executor& executor, std::string meetingID, std::function<bool()> canAct,
                     Call call);
  ~SharingCoordinator();
  SharingCoordinator(const SharingCoordinator&) = delete;
  SharingCoordinator& operator=(const SharingCoordinator&) = delete;

  // The seven capability keys with their proposed values.
  static const SharingCapabilities& defaults();
  // The grants reply's "grants" by principal id; a non-user principal is
  // skipped, anything else off shape throws HTTPFailure(0).
  static std::map<std::string, SharedGrant> decodeGrants(const nlohmann::json& reply);
  // The snapshot before anything was read.
  static SharingSnapshot emptySnapshot();

  // A new listing (the note's shares for an empty text), 300 ms after the
  // last call. False when refused: closed, not allowed to act, or a save
  // still under way.
  bool search(std::string_view text);
  void more();
  void select(const std::string& id);
  // Saves (revoke false) or revokes the selected person's direct grant.
  void mutate(bool revoke, bool collaborator, SharingCapabilities capabilities);
  void close();

  std::function<void(const SharingSnapshot&)> onUpdate;
  const SharingSnapshot& snapshot() const { return snapshot_; }
  bool mutating() const { return mutating_; }
  bool alive() const { return alive_; }

 private:
  struct Intent {
    std::string bytes;
    std::string key;
  };

  bool current(std::int64_t ticket) const;
  void publish();
  Task<void> debounced(std::int64_t ticket);
  Task<void> page(std::int64_t ticket);
  Task<bool> fetch(std::int64_t ticket, bool append);
  Task<void> save(std::int64_t ticket, nlohmann::json body, std::string key, bool revoke);
  // A save's end for its own ticket clears the flags even when the panel
  // may no longer act, so they never stick.
  void endSave(std::int64_t ticket);
  void failed(std::exception_ptr error, bool mutation);

  std::string meetingID_;
  std::function<bool()> canAct_;
  Call call_;
  std::int64_t generation_ = 0;
  bool alive_ = true;
  bool mutating_ = false;
  std::map<std::string, SharedGrant> grants_;
  std::string query_;
  std::optional<std::string> cursor_;
  std::optional<Intent> lastIntent_;
  SharingSnapshot snapshot_;
  TaskHandle task_;
  TaskScope tasks_;
};

}  // namespace norvale
