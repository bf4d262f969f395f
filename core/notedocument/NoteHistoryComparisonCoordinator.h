/*
 * Declares a coordinator that is bound to one operation, owner and proof at construction. The host
 * supplies its checks and its work as closures and hears back through the public callbacks, while
 * loadLatest() carries the user's confirmation and snapshot() gives the state as JSON.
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
#include "core/notedocument/NoteHistoryComparisonProof.h"
#include "core/notedocument/NoteHistoryInitializationObservation.h"
#include "core/notedocument/NoteSaveRecoveryOwner.h"

namespace norvale {

class Executor;

// Replaces the editor's body by the latest service revision when its undo
// history could not take it, after the user confirmed. Owns its task; main
// thread; callbacks may re-enter it.
class NoteHistoryComparisonCoordinator {
 public:
  // The members returning Task finish later, so what the plain bool checks answered before such a
  // wait may no longer hold after it.
  struct Closures {
    std::function<bool()> current;
    std::function<bool()> ready;
    std::function<bool()> replacementReady;
    std::function<Task<bool>()> preflight;
    std::function<Task<nlohmann::json>()> read;
    std::function<bool(const nlohmann::json&)> beginReplacement;
    std::function<Task<bool>()> waitReplacement;
    std::function<NoteHistoryInitializationObservation()> replacementFailure;
  };

  NoteHistoryComparisonCoordinator(Executor& executor, std::string operation,
                                   NoteSaveRecoveryOwner owner, NoteHistoryComparisonProof proof,
                                   Closures closures);
  // Has to be defined where State is a complete type, since unique_ptr deletes it there;
  // defaulting it in this header would not compile for users of the class.
  ~NoteHistoryComparisonCoordinator();

  // These start empty and are assigned after construction. Calling an empty std::function throws
  // std::bad_function_call.
  std::function<void()> onChange;
  std::function<void()> onComplete;
  std::function<void(std::exception_ptr)> onDenied;
  std::function<void(std::exception_ptr)> onReadFailure;

  // The operation is a borrowed view, so its characters must live at least until the call returns.
  void loadLatest(std::string_view operation, std::int64_t epoch, bool confirmed);
  void retire();

  nlohmann::json snapshot() const;
  const NoteSaveRecoveryOwner& owner() const;
  const NoteHistoryComparisonProof& proof() const;
  bool active() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
