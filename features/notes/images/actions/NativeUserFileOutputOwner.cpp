/*
 * Runs every step of one destination's life as a job on a serial queue and hands the outcome back
 * to the awaiting coroutine. prepare() puts the destination into a shared state, publish() takes
 * it out and writes, and finish() drops it. The jobs hold that state by shared pointer, so it
 * outlives an owner destroyed before they run.
 */
#include "features/notes/images/actions/NativeUserFileOutputOwner.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include "base/async/Completion.h"
#include "base/async/SerialQueue.h"
#include "features/notes/images/actions/NativeUserFileDestination.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

// Read and changed only inside jobs of the one serial queue, which is why it has no lock.
struct NativeUserFileOutputOwner::State {
  std::unique_ptr<NativeUserFileDestination> output;
  bool prepared = false;
  bool finished = false;
};

namespace {

// The job keeps its own copy of `work`, which must therefore be copyable. What it throws is
// carried to the awaiting coroutine instead of escaping on the worker.
template <class Work>
Task<void> onWorker(std::shared_ptr<SerialQueue> worker, Work work) {
  co_await CompletionAwaiter<void>(
      [worker, work = std::move(work)](Completion<void> completion, const TaskContext&) {
        worker->post([work, completion] {
          try {
            work();
            completion.resolve();
          } catch (...) {
            completion.reject(std::current_exception());
          }
        });
        // An empty cancel action: a job once posted is not withdrawn.
        return std::function<void()>();
      });
}

// The folder the user chose, with links in it resolved once: the folder
// they saw. The name itself is kept as given.
std::string resolvedPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos)
    throw NativeNoteImageFailure("IMAGE_OUTPUT_UNCONFIRMED");
  // For "/a.png" the part before the slash is empty, so the root is named outright.
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr)
    throw NativeNoteImageFailure("IMAGE_OUTPUT_UNCONFIRMED");
  std::string result(resolved);
  // The root already ends in a slash; a second one would give "//a.png", whose empty part the
  // destination refuses.
  if (result != "/") result += "/";
  return result + path.substr(slash + 1);
}

}  // namespace

NativeUserFileOutputOwner::NativeUserFileOutputOwner()
    : state_(std::make_shared<State>()),
      worker_(std::make_shared<SerialQueue>("user-file-output")) {}

NativeUserFileOutputOwner::~NativeUserFileOutputOwner() {
  // A destination still held is dropped on the worker, after any step
  // still queued there.
  worker_->post([state = state_] { state->output.reset(); });
}

Task<void> NativeUserFileOutputOwner::prepare(std::string path) {
  co_await onWorker(worker_, [state = state_, path] {
    if (state->prepared || state->finished)
      throw NativeNoteImageFailure("IMAGE_OUTPUT_UNCONFIRMED");
    state->output = std::make_unique<NativeUserFileDestination>(resolvedPath(path));
    state->prepared = true;
  });
}

Task<void> NativeUserFileOutputOwner::publish(
    std::shared_ptr<const std::vector<std::uint8_t>> data,
    std::shared_ptr<NativeNoteImageCancellation> cancellation, NativeNoteImageDeadline deadline) {
  co_await onWorker(worker_, [state = state_, data, cancellation, deadline] {
    if (!state->prepared || state->finished || !state->output)
      throw NativeNoteImageFailure("IMAGE_OUTPUT_UNCONFIRMED");
    // Set before the write, so a failed publish can't be tried again.
    state->finished = true;
    // Held by the job alone, so the destination is destroyed on the worker, and its temporary
    // removed, before the caller learns the outcome.
    std::unique_ptr<NativeUserFileDestination> output = std::move(state->output);
    output->write(*data, [&] { cancellation->check(deadline); });
  });
}

Task<void> NativeUserFileOutputOwner::finish() {
  co_await onWorker(worker_, [state = state_] {
    state->finished = true;
    state->output.reset();
  });
}

}  // namespace norvale
