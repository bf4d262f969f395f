/*
 * Stands in for the title autosave: calls are recorded in public fields, and a save counts as
 * running while the test keeps `busy` true. Waiters park a completion in `waiters_` until
 * finishSave() resolves them; retire() ends in the same call, so nobody keeps waiting on a retired
 * autosave.
 */
#include "features/notes/editor/rules/FakeNoteTitleAutosave.h"

#include <nlohmann/json.hpp>

namespace norvale {

FakeNoteTitleAutosave::FakeNoteTitleAutosave(std::string token, Title confirmedTitle,
                                             Title baseTitle,
                                             std::unique_ptr<NoteTitleAutosaveHost> given)
    : confirmed(std::move(confirmedTitle)),
      base(std::move(baseTitle)),
      host(std::move(given)),
      token_(std::move(token)) {}

Task<void> FakeNoteTitleAutosave::waitForSave() {
  if (!busy) co_return;
  co_await CompletionAwaiter<void>([this](Completion<void> completion, const TaskContext&) {
    waiters_.push_back(completion);
    return std::function<void()>{};
  });
}

void FakeNoteTitleAutosave::retire() {
  retired_ = true;
  draft = false;
  finishSave();
}

nlohmann::json FakeNoteTitleAutosave::projection() const {
  return {{"token", token_},
          {"title", confirmed.text},
          {"revision", 0},
          {"version", confirmed.version},
          {"message", nullptr}};
}

void FakeNoteTitleAutosave::receive(std::string title, std::int64_t revision, std::int64_t version,
                                    bool flush) {
  received.push_back({std::move(title), revision, version, flush});
}

Task<std::function<void()>> FakeNoteTitleAutosave::suspendWrites() {
  // Counted before the wait, so a test can see the hold while a save is still pending.
  ++holds;
  Task<void> wait = waitForSave();
  co_await std::move(wait);
  // Shared, because copies of the returned function must agree that the hold was released once.
  auto released = std::make_shared<bool>(false);
  co_return [this, released] {
    if (*released) return;
    *released = true;
    --holds;
  };
}

void FakeNoteTitleAutosave::finishSave() {
  busy = false;
  // Emptied before resolving, so a waiter added during the loop waits for the next save.
  std::vector<Completion<void>> waiters = std::move(waiters_);
  waiters_.clear();
  for (const Completion<void>& waiter : waiters) waiter.resolve();
}

}  // namespace norvale
