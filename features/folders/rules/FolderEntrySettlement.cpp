#include "features/folders/rules/FolderEntrySettlement.h"

#include <memory>
#include <utility>

#include "base/async/Completion.h"

namespace norvale {

Task<bool> FolderEntrySettlement::run(Steps steps) {
  FolderEntryPreparation& preparation = *steps.preparation;
  if (!steps.isCurrent()) {
    preparation.release();
    co_return false;
  }
  bool prepared = false;
  try {
    prepared = co_await preparation.prepareDocument();
  } catch (...) {
    // The caller learns only that the entry did not happen.
    prepared = false;
  }
  if (!prepared || !steps.isCurrent() || !preparation.documentCurrent()) {
    preparation.release();
    co_return false;
  }
  const bool committed = co_await CompletionAwaiter<bool>(
      [&steps, &preparation](Completion<bool> completion, const TaskContext&) {
        auto called = std::make_shared<bool>(false);
        preparation.prepareChat([called, completion, isCurrent = steps.isCurrent,
                                 held = steps.preparation, commit = steps.commit](bool ready) {
          if (*called) return;
          *called = true;
          if (ready && isCurrent() && held->documentCurrent()) {
            commit();
            completion.resolve(true);
          } else {
            completion.resolve(false);
          }
        });
        return std::function<void()>();
      });
  preparation.release();
  co_return committed;
}

}  // namespace norvale
