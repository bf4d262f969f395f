/*
 * Runs the staging store's blocking file work on a worker and hands results or exceptions back to
 * the awaiting task. Each operation packs its arguments into a job by value, and onWorker posts it
 * and settles the completion. The jobs share one State, whose store is opened by the first job
 * that needs it and kept for later ones. Store calls receive an owner check that combines the
 * caller's cancellation with a deadline.
 */
#include "features/notes/images/authoring/NoteImageStagingDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/files/FileDescriptor.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"
#include "features/notes/images/staging/NoteImageStagingLocation.h"
#include "features/notes/images/staging/NoteImageStagingStore.h"
#include "features/session/images/NativeNoteImageCancellation.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

// Held by shared_ptr in each posted job, so it outlives the disk object while work is queued. It
// has no lock, so the worker must run jobs one at a time.
struct NoteImageStagingDisk::State {
  Environment environment;
  std::unique_ptr<NoteImageStagingStore> store;

  // The flag matters only until a store exists: if records opened it by verifying, a later initial
  // reuses that store and does not enroll. When enroll or verify throws, the store stays null and
  // the next job tries again.
  NoteImageStagingStore& open(bool enroll) {
    if (!store) {
      const auto base = environment.installation;
      std::shared_ptr<NoteImageStagingLocation> location =
          enroll ? NoteImageStagingLocation::enroll(base, environment.anchor)
                 : NoteImageStagingLocation::verify(base, environment.anchor);
      store = std::make_unique<NoteImageStagingStore>(location, environment.keys, nullptr,
                                                      environment.uptime);
    }
    return *store;
  }

  // The owner check of one operation: the caller's cancellation against a
  // deadline fixed now, once the store is open.
  NoteImageStagingStore::Owner owner(const Cancellation& cancellation) const {
    // The deadline is captured by value, so every check in one operation counts against the same
    // end. With uptime at 100 when the owner is made, all of them use 115.
    NativeNoteImageDeadline deadline{environment.uptime() + 15, environment.uptime};
    return [cancellation, deadline] { cancellation->check(deadline); };
  }
};

namespace {

// A store call can return normally with its cleanup unconfirmed. Throwing here keeps the caller
// from taking the new record as durable.
void requireConfirmed(const NoteImageStagingDurableResult& result) {
  if (!result.cleanupConfirmed) failStagingDurability();
}

}  // namespace

NoteImageStagingDisk::NoteImageStagingDisk(Environment environment,
                                           std::shared_ptr<Executor> worker)
    : state_(std::make_shared<State>(State{std::move(environment), nullptr})),
      worker_(std::move(worker)) {}

NoteImageStagingDisk::~NoteImageStagingDisk() = default;

// The state and worker are copied into the coroutine frame before it suspends, so the posted job
// never touches this object. Exceptions must be caught inside the job and passed to the
// completion, otherwise the awaiting task would not be resumed with them.
template <class T>
Task<T> NoteImageStagingDisk::onWorker(std::function<T(State&)> work) {
  std::shared_ptr<State> state = state_;
  std::shared_ptr<Executor> worker = worker_;
  co_return co_await CompletionAwaiter<T>(
      [state, worker, work = std::move(work)](Completion<T> completion, const TaskContext&) {
        worker->post([state, work, completion] {
          try {
            if constexpr (std::is_void_v<T>) {
              work(*state);
              completion.resolve();
            } else {
              completion.resolve(work(*state));
            }
          } catch (...) {
            completion.reject(std::current_exception());
          }
        });
        return std::function<void()>();
      });
}

Task<NoteImageStagingRecord> NoteImageStagingDisk::initial(Make make, std::set<std::string> kept,
                                                           Cancellation cancellation) {
  co_return co_await onWorker<NoteImageStagingRecord>(
      [make = std::move(make), kept, cancellation](State& state) {
        // Building the record comes first: a refused image throws before anything is enrolled or
        // swept, and the time spent encoding does not count against the deadline.
        NoteImageStagingRecord record = make();
        auto& store = state.open(true);
        const auto owner = state.owner(cancellation);
        store.sweep(
            record.scope(), state.environment.wallMilliseconds(),
            [&kept](const std::string& intent) { return kept.contains(intent); }, owner);
        requireConfirmed(store.createInitial(record, true, owner));
        return record;
      });
}

Task<NoteImageStagingRecord> NoteImageStagingDisk::advance(NoteImageStagingRecord record,
                                                           Change change,
                                                           Cancellation cancellation) {
  co_return co_await onWorker<NoteImageStagingRecord>([record, change, cancellation](State& state) {
    // The change works on a copy, because the store needs the old record as well as the new one.
    // If the change throws, the store has not been touched.
    auto next = record;
    change(next);
    auto& store = state.open(false);
    requireConfirmed(store.replace(next, record, state.owner(cancellation)));
    return next;
  });
}

Task<void> NoteImageStagingDisk::replace(NoteImageStagingRecord record,
                                         NoteImageStagingRecord previous,
                                         Cancellation cancellation) {
  co_await onWorker<void>([record, previous, cancellation](State& state) {
    auto& store = state.open(false);
    requireConfirmed(store.replace(record, previous, state.owner(cancellation)));
  });
}

Task<std::vector<NoteImageStagingRecord>> NoteImageStagingDisk::records(NoteImageStagingScope scope,
                                                                        std::set<std::string> kept,
                                                                        Cancellation cancellation) {
  co_return co_await onWorker<std::vector<NoteImageStagingRecord>>(
      [scope, kept, cancellation](State& state) {
        std::vector<NoteImageStagingRecord> found;
        const auto staging = state.environment.installation / "work/installed/NoteImageStaging";
        std::error_code ignored;
        // Nothing was ever staged here: list nothing and create nothing.
        if (!std::filesystem::exists(staging / "v1", ignored) &&
            !std::filesystem::exists(staging, ignored)) {
          return found;
        }
        // Opened by verifying only; enrolling is left to initial, which has something to write.
        auto& store = state.open(false);
        const auto owner = state.owner(cancellation);
        // Sweeping before listing keeps retired records out of the result. One owner covers the
        // sweep, the listing and every load, so they share a single deadline, and one failing load
        // fails the whole call.
        store.sweep(
            scope, state.environment.wallMilliseconds(),
            [&kept](const std::string& intent) { return kept.contains(intent); }, owner);
        for (const auto& intent : store.currentIntents(scope, owner)) {
          found.push_back(store.load(scope, intent, owner));
        }
        return found;
      });
}

Task<void> NoteImageStagingDisk::retireCommitted(NoteImageStagingRecord record,
                                                 Cancellation cancellation) {
  co_await onWorker<void>([record, cancellation](State& state) {
    auto& store = state.open(false);
    store.retireCommitted(record, state.owner(cancellation));
  });
}

Task<std::string> NoteImageStagingDisk::uploadData(NoteImageStagingRecord record,
                                                   Cancellation cancellation) {
  co_return co_await onWorker<std::string>([record, cancellation](State& state) {
    // The check runs once, before the copy. The bytes come from the record in memory, so the store
    // is not opened.
    state.owner(cancellation)();
    const std::vector<std::uint8_t> bytes = record.sourceData();
    return std::string(bytes.begin(), bytes.end());
  });
}

Task<std::vector<std::uint8_t>> NoteImageStagingDisk::readImport(std::filesystem::path file,
                                                                 Cancellation cancellation) {
  co_return co_await onWorker<std::vector<std::uint8_t>>([file, cancellation](State& state) {
    const NativeNoteImageDeadline deadline{state.environment.uptime() + 15,
                                           state.environment.uptime};
    const auto unavailable = [] { return NativeNoteImageFailure("IMAGE_CONTENT_UNAVAILABLE"); };
    if (!file.is_absolute()) throw unavailable();
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the regular-file test then turns away.
    files::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw unavailable();
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) throw unavailable();
    // Checked before the buffer is allocated, so the file's size cannot force a larger allocation
    // than the limit. An empty file also fails as size.
    if (before.st_size < 1 || before.st_size > NoteImageStagingLimits::source) {
      failStaging(NoteImageStagingFailure::Kind::size);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(before.st_size));
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so 10 bytes can arrive as 4 and then 6. Reaching
    // the end early means the file shrank after fstat and fails as stale.
    while (done < bytes.size()) {
      cancellation->check(deadline);
      const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw unavailable();
      if (got == 0) failStaging(NoteImageStagingFailure::Kind::stale);
      done += static_cast<std::size_t>(got);
    }
    // Detects a file that changed during the read. For a 10-byte file, an eleventh byte means it
    // grew; a rewrite of equal length shows in the modification time.
    std::uint8_t extra = 0;
    struct stat after {};
    if (::read(fd.get(), &extra, 1) != 0 || ::fstat(fd.get(), &after) != 0 ||
        after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_ino != before.st_ino) {
      failStaging(NoteImageStagingFailure::Kind::stale);
    }
    return bytes;
  });
}

}  // namespace norvale
