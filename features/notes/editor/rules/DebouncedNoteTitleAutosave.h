#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/notes/editor/rules/NoteTitleAutosave.h"
#include "features/notes/editor/rules/NoteTitleAutosaveHost.h"

namespace norvale {

class Executor;

// The title autosave of one open note. It turns the shell's stream of title
// edits into debounced writes under optimistic concurrency: an edit waits
// 0.65 s (continuous clock) or is written at once on a flush; one write is in
// flight at a time and a newer draft follows it; a retried write keeps its
// idempotency key. After a 409 version race it re-reads the title once and
// re-bases the write with a new key when only the version moved; a title some
// other writer changed is reported as a conflict and never overwritten. The
// text the user typed stays the draft whenever it is not known to be saved.
// A denial (401, 403, 404, 410) retires it and tells its host's `didDeny`.
//
// Main thread only. Its tasks live in its own scope and end with it. Replies
// that arrive after retire() or while the host is not `current` change
// nothing. The host may re-enter it, but must not destroy it from inside a
// host call (release it in a later job).
class DebouncedNoteTitleAutosave final : public NoteTitleAutosave {
 public:
  static constexpr std::chrono::milliseconds debounce{650};

  // A write being made, or to be retried with the same key.
  struct Attempt {
    std::string text;
    Title base;
    std::string key;
  };

  // Makes autosaves whose tasks run on `executor`.
  static Factory factory(Executor& executor);

  DebouncedNoteTitleAutosave(Executor& executor, std::string token, Title confirmed, Title base,
                             std::unique_ptr<NoteTitleAutosaveHost> host);
  ~DebouncedNoteTitleAutosave() override;
  DebouncedNoteTitleAutosave(const DebouncedNoteTitleAutosave&) = delete;
  DebouncedNoteTitleAutosave& operator=(const DebouncedNoteTitleAutosave&) = delete;

  const std::string& token() const override { return token_; }
  bool retired() const override { return retired_; }
  bool isCurrent() const override;
  bool hasDraft() const override { return draft_.has_value(); }
  bool saving() const override { return save_.has_value(); }
  Task<void> waitForSave() override;
  void start() override;
  void retire() override;
  void observe(const Title& title) override;
  nlohmann::json projection() const override;
  void receive(std::string title, std::int64_t revision, std::int64_t version, bool flush) override;
  Task<std::function<void()>> suspendWrites() override;

  const std::optional<Attempt>& attemptForTesting() const { return attempt_; }
  bool conflictForTesting() const { return conflict_; }

 private:
  bool live() const { return !retired_ && isCurrent(); }
  void cancelTimer();
  Task<void> debounceThenStart();
  Task<void> saveTask(Attempt attempt);
  Task<void> perform(Attempt attempt, bool canRebase);
  void complete(const Attempt& attempt, const Title& title);
  bool denied(const std::exception_ptr& failure);
  void markConflict(const std::string& detail);
  void finishWaiters();

  std::string token_;
  Title confirmed_;
  Title base_;
  std::optional<std::string> draft_;
  std::int64_t revision_ = 0;
  std::optional<Attempt> attempt_;
  std::set<std::string> writeHolds_;
  std::optional<TaskHandle> timer_;
  std::optional<TaskHandle> save_;
  bool conflict_ = false;
  bool retired_ = false;
  std::string message_;
  std::optional<Title> lastSavedBase_;
  std::optional<Title> priorObserved_;
  std::unique_ptr<NoteTitleAutosaveHost> host_;
  std::vector<Completion<void>> saveWaiters_;
  TaskScope scope_;
  WeakPtrFactory<DebouncedNoteTitleAutosave> weak_{this};
};

}  // namespace norvale
