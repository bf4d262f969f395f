/*
 * Declares a coordinator for one saved envelope with two ways forward: start() and retry() for the
 * release, and loadLatest() for taking the latest body instead. The host's closures do the editor
 * and service work, authoringObserved() feeds in edits made meanwhile, and the callbacks report
 * back.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/async/Task.h"
#include "core/notedocument/NoteInputReleaseObservation.h"
#include "core/notedocument/NoteSaveEnvelope.h"

namespace norvale {

class Executor;

// Releases the editor input held during a confirmed save, and offers the
// latest body when the release cannot be confirmed. Owns its task; main
// thread; callbacks may re-enter it.
class NoteInputReleaseCoordinator {
 public:
  // Both release and failedLatest yield an observation of the editor's input state, whereas
  // prepareLatest yields only a yes or no and latest yields JSON.
  struct Closures {
    std::function<bool()> current;
    std::function<bool()> ready;
    std::function<Task<NoteInputReleaseObservation>()> release;
    std::function<Task<NoteInputReleaseObservation>()> failedLatest;
    std::function<Task<bool>()> prepareLatest;
    std::function<Task<nlohmann::json>()> latest;
  };

  NoteInputReleaseCoordinator(Executor& executor, std::string operation, NoteSaveEnvelope envelope,
                              std::int64_t localRevision, bool recoveryWasVisible,
                              Closures closures);
  // Declaring the destructor suppresses the implicit moves, and the unique_ptr member rules out
  // copies, so the object stays at one address for life.
  ~NoteInputReleaseCoordinator();

  std::function<void()> onChange;
  std::function<void()> onComplete;
  // Errors arrive as exception_ptr, so a handler must rethrow to learn the type, and rethrowing a
  // null one is undefined.
  std::function<void(std::exception_ptr)> onDenied;
  std::function<void(std::exception_ptr)> onReadFailure;
  // Unlike the other callbacks, this one returns an answer to the coordinator.
  std::function<bool(const nlohmann::json&)> onLatest;

  void start();
  void retry(std::string_view operation, std::int64_t epoch);
  void loadLatest(std::string_view operation, std::int64_t epoch, bool confirmed);
  void authoringObserved(std::int64_t revision, bool validatedEdit);
  void retire();

  nlohmann::json snapshot() const;
  const NoteSaveEnvelope& envelope() const;
  bool hasIssue() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
