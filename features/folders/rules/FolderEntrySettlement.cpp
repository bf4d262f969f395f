#include "features/folders/rules/FolderEntrySettlement.h"

#include <memory>
#include <utility>

#include "base/async/Completion.h"

namespace norvale {

Task<bool> FolderEntrySettlement::run(Steps steps) {
  if (!steps.isCurrent()) {
    steps.release();
    co_return false;
  }
  bool prepared = false;
  try {
    prepared = co_await steps.prepareDocument();
  } catch (...) {
    // The caller learns only that the entry did not happen.
    prepared = false;
  }
  if (!prepared || !steps.isCurrent() || !steps.documentCurrent()) {
    steps.release();
    co_return false;
  }
  const bool committed = co_await CompletionAwaiter<bool>([&steps](Completion<bool> completion,
                                                                   const TaskContext&) {
    auto called = std::make_shared<bool>(false);
    steps.prepareChat([called, completion, isCurrent = steps.isCurrent,
                       documentCurrent = steps.documentCurrent, commit = steps.commit](bool ready) {
      if (*called) return;
      *called = true;
      if (ready && isCurrent() && documentCurrent()) {
        commit();
        completion.resolve(true);
      } else {
        completion.resolve(false);
      }
    });
    return std::function<void()>();
  });
  steps.release();
  co_return committed;
}

}  // namespace norvale
